% loadData refuses files it would cut short or misread, naming the file,
% the block and the counts, and keeps the previous data set; a missing file
% keeps its standard-error line and gets an identified warning, for
% loadData and loadModel alike.
1;  % a script file: the helpers below come first
function write(name, text)
  fid = fopen(name, 'w'); fprintf(fid, '%s', text); fclose(fid);
end
function n = ifelse_name(text, name)
  if isempty(text), n = ''; else, n = name; end
end
fx = make_fixtures();
bad = 'quorvel:badDataFile';
quorvel('createToolbox', 'crf'); quorvel('set', 'debugLevel', 0);
quorvel('loadData', fx.features, fx.labels);
quorvel('train');
r0 = quorvel('test');

f = '2,2\n1,2\n3,4\n2,3\n1,2,3\n4,5,6\n';
cases = {
  % features, state labels, sequence labels, message
  f, '2,1\n0\n1\n3,1\n0\n', '', ...
    'The state labels file ''l.txt'': block 2 is cut short or is not a matrix block (its header announces 3 rows, 1 follow).'
  f, '2,1\n0\n1\n', '', ...
    'The features file ''f.txt'' holds 2 sequences but the state labels file ''l.txt'' holds 1.'
  f, '', '0\n', ...
    'The features file ''f.txt'' holds 2 sequences but the sequence labels file ''s.txt'' holds 1.'
  [f 'trailing garbage\n'], '', '', ...
    'The features file ''f.txt'': block 3 is cut short or is not a matrix block (''trailing garbage'' is not a header ''rows,columns'').'
  [f '1000000000,3\n1,2,3\n'], '', '', ...
    'The features file ''f.txt'': block 3 is cut short or is not a matrix block (its header announces 1000000000 rows, 1 follow).'
  f, '2,1\n0\n0.5\n3,1\n0\n1\n1\n', '', ...
    'The state labels file ''l.txt'': block 1, row 2: ''0.5'' is not an integer.'
  '2,2\n1,2,9\n3,4\n2,3\n1,2,3\n4,5,6\n', '', '', ...
    'The features file ''f.txt'': block 1, row 1 holds more values than the 2 the header announces.'
  f, '', '0 1.5\n', ...
    'The sequence labels file ''s.txt'' holds something other than an integer after 1 labels (''1.5'').'
};
for k = 1:rows(cases)
  write('f.txt', sprintf(cases{k, 1}));
  args = {'f.txt'};
  write('l.txt', sprintf(cases{k, 2})); args{end + 1} = ifelse_name(cases{k, 2}, 'l.txt');
  write('s.txt', sprintf(cases{k, 3})); args{end + 1} = ifelse_name(cases{k, 3}, 's.txt');
  assert_error_id('quorvel(''loadData'', args{:})', ['quorvel: Quorvel: ' cases{k, 4}], bad);
  % The previous data set is still current.
  r = quorvel('test');
  assert(isequal(r.confusion, r0.confusion));
end

% Missing files: the line on standard error, an identified warning, and
% the load goes on without the file.
lastwarn('');
out = evalc('quorvel(''loadData'', fx.features, fx.labels, ''no.seqlabels'')');
assert(strncmp(out, sprintf('Can''t find sequence labels file: no.seqlabels\n'), 46), out);
[msg, id] = lastwarn();
assert(strcmp(id, 'quorvel:missingFile'), id);
assert(strcmp(msg, 'quorvel: Quorvel: Cannot open the sequence labels file ''no.seqlabels''; the dataset is loaded without it.'), msg);
r = quorvel('test'); assert(isequal(r.confusion, r0.confusion));
% warning('error', ...) turns it into an error; the data set stays.
warning('error', 'quorvel:missingFile');
threw = false;
try
  evalc('quorvel(''loadModel'', ''no.model'', ''no.features'')');
catch err
  threw = true;
  assert(strcmp(err.identifier, 'quorvel:missingFile'), err.identifier);
  assert(strcmp(err.message, 'quorvel: Quorvel: Cannot open the model file ''no.model''; the model is left as it was.'), err.message);
end
assert(threw);
warning('on', 'quorvel:missingFile');
r = quorvel('test'); assert(isequal(r.confusion, r0.confusion));

% test of an empty data set is an error, not a report of NaNs.
evalc('quorvel(''loadData'', ''no.features'')');
assert_error_id('quorvel(''test'')', 'quorvel: Quorvel: The dataset holds no sequence.', 'quorvel:invalidData');
