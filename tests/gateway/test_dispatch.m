% Operation dispatch, the data-set handlers and the module's lifetime.
fixtures = make_fixtures();

assert_error('quorvel()', 'quorvel: Quorvel: must specify operation name.');
assert_error('quorvel(3)', 'quorvel: Quorvel: first argument must be a string.');
assert_error('quorvel(repmat(''a'', 1, 100))', 'quorvel: Quorvel: first argument must be a string.');
% An unknown operation is named, with the nearest one and the list.
ops = ['. Operations: clearToolbox, createToolbox, get, getAllFeatures, getModel, getResults, ' ...
       'loadData, loadModel, popSession, pushSession, saveModel, set, setData, setModel, test, train, unloadData.'];
long = repmat('a', 1, 99);
assert_error('quorvel(long)', ['quorvel: Quorvel: unknown operation ''' long '''' ops]);
assert_error_id('quorvel(''Train'')', ['quorvel: Quorvel: unknown operation ''Train'' (did you mean ''train''?)' ops], ...
                'quorvel:unknownOperation');
assert_error('quorvel(''createtoolbox'', ''crf'')', ...
             ['quorvel: Quorvel: unknown operation ''createtoolbox'' (did you mean ''createToolbox''?)' ops]);
assert_error('quorvel(''getModle'')', ['quorvel: Quorvel: unknown operation ''getModle'' (did you mean ''getModel''?)' ops]);
assert_error('quorvel({''train''})', 'quorvel: Quorvel: first argument must be a string.');

% loadData argument checks.
assert_error('quorvel(''loadData'')', 'quorvel: Quorvel: Must specify filenames for dataset.');
assert_error('quorvel(''loadData'', 1)', 'quorvel: Quorvel: Data filename must be a string.');
assert_error('quorvel(''loadData'', repmat(''f'', 1, 256))', 'quorvel: Quorvel: Data filename must be a string.');
assert_error('quorvel(''loadData'', ''f.txt'', 2)', 'quorvel: Quorvel: Labels filename must be a string.');
assert_error('quorvel(''loadData'', ''f.txt'', ''l.txt'', 3)', 'quorvel: Quorvel: Sequence labels filename must be a string.');

% A real load, then a failed one keeps it.
quorvel('loadData', fixtures.features, fixtures.labels);
quorvel('createToolbox', 'crf', 'bfgs');
feats = quorvel('getAllFeatures');
assert(numel(feats) > 0);
assert_error('quorvel(''loadData'', fixtures.features, 7)', 'quorvel: Quorvel: Labels filename must be a string.');
feats2 = quorvel('getAllFeatures');
assert(isequal(feats, feats2));

% A missing file is not an error: an empty data set becomes current, the
% name is reported on standard error and by an identified warning.
lastwarn('');
out = evalc('quorvel(''loadData'', ''no_such_file.txt'')');
line = sprintf('Can''t find precomputed features file: no_such_file.txt\n');
assert(strncmp(out, line, numel(line)), out);
[msg, id] = lastwarn();
assert(strcmp(id, 'quorvel:missingFile'), id);
assert(strcmp(msg, 'quorvel: Quorvel: Cannot open the features file ''no_such_file.txt''; the dataset is loaded without it.'), msg);
assert_error('quorvel(''train'')', 'quorvel: Quorvel: The dataset holds no sequence.');

quorvel('unloadData');
assert_error('quorvel(''unloadData'')', 'quorvel: Quorvel: No dataset was previously loaded. Use function ''loadData'' to load a dataset.');
quorvel('clearToolbox');
assert_error('quorvel(''clearToolbox'')', 'quorvel: Quorvel: No toolbox was previously created. Use function ''createToolbox'' to create a toolbox.');

% Clearing the module with a data set and a toolbox alive frees both; the
% next call starts fresh.
for k = 1:3
  quorvel('loadData', fixtures.features, fixtures.labels);
  quorvel('createToolbox', 'ldcrf');
  clear quorvel;
  assert_error('quorvel(''unloadData'')', 'quorvel: Quorvel: No dataset was previously loaded. Use function ''loadData'' to load a dataset.');
  assert_error('quorvel(''clearToolbox'')', 'quorvel: Quorvel: No toolbox was previously created. Use function ''createToolbox'' to create a toolbox.');
  quorvel('loadData', fixtures.features);
  clear functions;
end
disp('test_dispatch passed');
