% write_blocks writes what read_blocks and quorvel's loadData read back
% exactly; bad input is refused with an identified error before any file
% is written.
X = {[0.1 -2.5e-300 pi; 1e300 -0 7], zeros(2, 0), [1 2 3; 4 5 6] / 3};
Y = {int32([0; 1; 1]), int32([]), int32([2 0 1])};
write_blocks('x.features', X);
write_blocks('x.labels', Y);
write_blocks('x.seqlabels', [2 0 1]);
B = read_blocks('x.features');
assert(numel(B) == 3);
for k = 1:3
  assert(isequal(size(B{k}), size(X{k})) && isequal(B{k}, X{k}), 'block %d differs', k);
end
assert(strcmp(fileread('x.labels'), sprintf('3,1\n0\n1\n1\n0,0\n1,3\n2,0,1\n')));
assert(strcmp(fileread('x.seqlabels'), sprintf('2\n0\n1\n')));
% Integer-valued doubles are written as integers, others with 17 digits.
write_blocks('small.features', {[1 2.5; -3 4]});
assert(strcmp(fileread('small.features'), sprintf('2,2\n1,2.5\n-3,4\n')));

% quorvel reads the written files as the arrays they came from.
F = {[0.25 1/3 -2; 4 5 6], [7 8; -9 1e-5]};
L = {int32([0 1 1]), int32([1 0])};
write_blocks('q.features', F); write_blocks('q.labels', L);
quorvel('createToolbox', 'crf');
quorvel('set', 'debugLevel', 0); quorvel('set', 'maxIterations', 20);
quorvel('set', 'weightsInitType', 'ZERO');
quorvel('loadData', 'q.features', 'q.labels');
quorvel('train');
wFile = quorvel('getModel').weights;
quorvel('setData', F, L);
quorvel('train');
wArrays = quorvel('getModel').weights;
assert(isequal(wFile, wArrays), 'training on the written files differs');

% Refused inputs: identifier, and no file written.
bad = {{'n.txt', {[1 NaN]}}, 'write_blocks:notFinite'; ...
       {'n.txt', {'text'}}, 'write_blocks:badBlock'; ...
       {'n.txt', {[1 2] + 1i}}, 'write_blocks:badBlock'; ...
       {'n.txt', [1 2.5]}, 'write_blocks:notInteger'; ...
       {'n.txt', 'abc'}, 'write_blocks:badBlocks'; ...
       {'n.txt'}, 'write_blocks:usage'};
for k = 1:rows(bad)
  args = bad{k, 1};
  try
    write_blocks(args{:});
    error('case %d was accepted', k);
  catch err
    assert(strcmp(err.identifier, bad{k, 2}), 'case %d: %s (%s)', k, err.identifier, err.message);
  end
  assert(~exist('n.txt', 'file'), 'case %d wrote a file', k);
end
try
  write_blocks(fullfile('no', 'such', 'folder', 'f.txt'), {1});
  error('an unwritable file was accepted');
catch err
  assert(strcmp(err.identifier, 'write_blocks:cannotOpen'), err.identifier);
end

% read_blocks: a short block is an error, not a silent partial matrix.
fid = fopen('short.features', 'w'); fprintf(fid, '2,2\n1,2\n'); fclose(fid);
try
  read_blocks('short.features');
  error('a truncated block was accepted');
catch err
  assert(strcmp(err.identifier, 'read_blocks:truncated'), err.identifier);
end
fid = fopen('row.features', 'w'); fprintf(fid, '1,3\n1,2\n'); fclose(fid);
try
  read_blocks('row.features');
  error('a short row was accepted');
catch err
  assert(strcmp(err.identifier, 'read_blocks:badRow'), err.identifier);
end
disp('test_blocks passed');
