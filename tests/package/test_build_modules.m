% build_modules.m compiles the three modules with mex alone into a scratch
% folder; afterwards help and calls come from that folder.
src = getenv('QUORVEL_SOURCE');
out = fullfile(pwd, 'mex_scratch');
% The CMake-built modules are on the path of every host test: take them off.
for m = {'quorvel', 'normbound', 'dendrix'}
  d = fileparts(which(m{1}));
  if ~isempty(d), rmpath(d); end
end
addpath(src);
t = tic;
build_modules(out);
printf('build_modules: %.1f s\n', toc(t));
rmpath(src);
addpath(out);
expected = {'quorvel.mex', 'normbound.mex', 'dendrix.mex', 'quorvel.m', 'normbound.m', ...
            'dendrix.m', 'read_blocks.m', 'write_blocks.m', 'quorvel_fit.m', 'quorvel_predict.m', ...
            'quorvel_select.m', 'quorvel_demo.m'};
for k = 1:numel(expected)
  assert(~isempty(dir(fullfile(out, expected{k}))), 'missing %s', expected{k});
end
assert(strcmp(which('quorvel'), fullfile(out, 'quorvel.mex')), which('quorvel'));
h = evalc('help quorvel');
assert(~isempty(strfind(h, 'QUORVEL  Train and test CRF-family sequence models')), 'help quorvel: %s', h);
h = evalc('help dendrix');
assert(~isempty(strfind(h, 'Gini')), 'help dendrix: %s', h);

% The modules built this way work.
quorvel('createToolbox', 'crf');
quorvel('set', 'maxIterations', 3); quorvel('set', 'debugLevel', 0);
quorvel('setData', {[0 1 0 1; 1 0 1 0]}, {int32([0 1 0 1])});
quorvel('train');
quorvel('test');
P = quorvel('getResults');
assert(isequal(size(P{1}), [2 4]));
T = dendrix([0; 1], [1; 2], 2, 0);
assert(isequal(T(:, 1)', [-1 0 0.5 2 3]));
assert(norm(normbound([1 0; 0 1], [1; 1], 0)) == 0);
disp('test_build_modules passed');
