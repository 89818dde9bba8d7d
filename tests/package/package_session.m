% Installs the package named by PKG_TARBALL under PKG_WORK, uses it and
% removes it (run by package_install.sh with a private HOME).
work = getenv('PKG_WORK');
tarball = getenv('PKG_TARBALL');
pkg('prefix', fullfile(work, 'prefix'), fullfile(work, 'prefix_arch'));
pkg('local_list', fullfile(work, 'octave_packages'));
t = tic;
pkg('install', '-local', tarball);
printf('pkg install: %.1f s\n', toc(t));
pkg('load', 'quorvel');

% The MEX files come from the package, with their help beside them.
for m = {'quorvel', 'normbound', 'dendrix'}
  w = which(m{1});
  assert(strncmp(w, work, numel(work)) && numel(w) > 4 && strcmp(w(end-3:end), '.mex'), ...
         '%s resolves to %s', m{1}, w);
end
h = evalc('help quorvel');
assert(~isempty(strfind(h, 'Train and test CRF-family sequence models')), 'help quorvel: %s', h);
h = evalc('help normbound');
assert(~isempty(strfind(h, 'bound on the L1 norm')), 'help normbound: %s', h);

% A short training on the installed data.
info = pkg('list', 'quorvel');
root = info{1}.dir;
jv = @(f) fullfile(root, 'data', 'japvowels', f);
X = read_blocks(jv('train.features'));
assert(numel(X) == 270 && size(X{1}, 1) == 12);
quorvel('createToolbox', 'hcrf', 'bfgs', 3);
quorvel('set', 'randomSeed', 1);
quorvel('set', 'maxIterations', 5);
quorvel('set', 'debugLevel', 0);
quorvel('loadData', jv('train.features'), '', jv('train.seqlabels'));
quorvel('train');
assert(quorvel('get', 'statsNbIterations') >= 5);
quorvel('test');
[scores, labels] = quorvel('getResults');
assert(numel(scores) == 270 && numel(labels) == 270);
quorvel('clearToolbox'); quorvel('unloadData');
T = dendrix([0; 1; 2; 3], [1; 1; 2; 2], 2, 0);
assert(isequal(dendrix(T, [0.5; 2.5]), [1; 2]));
assert(norm(normbound(eye(3), [1; 2; 3], 100) - [1; 2; 3]) < 1e-9);
assert(exist(fullfile(root, 'demo', 'demo_quorvel.m'), 'file') == 2);

clear quorvel normbound dendrix
pkg('unload', 'quorvel');
pkg('uninstall', '-local', 'quorvel');
assert(isempty(pkg('list')), 'quorvel is still installed');
assert(~exist(root, 'dir'), '%s was not removed', root);
disp('package install, load, use and uninstall passed');
