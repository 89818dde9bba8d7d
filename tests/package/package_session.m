% Installs the package named by PKG_TARBALL under PKG_WORK, uses it and
% removes it (run by package_install.sh with a private HOME).
work = getenv('PKG_WORK');
tarball = getenv('PKG_TARBALL');
pkg('prefix', fullfile(work, 'prefix'), fullfile(work, 'prefix_arch'));
pkg('local_list', fullfile(work, 'octave_packages'));

% A machine-wide install (pkg install as root, without -local) shadows the
% private one and cannot be removed from here: say so and skip.
[~, machineWide] = pkg('list');
if any(cellfun(@(p) strcmp(p.name, 'quorvel'), machineWide))
  i = find(cellfun(@(p) strcmp(p.name, 'quorvel'), machineWide), 1);
  printf(['package test skipped: quorvel %s is installed machine-wide in %s (pkg install ' ...
          'as root without -local). Remove it as root with  pkg uninstall -global quorvel  ' ...
          'to run this test.\n'], machineWide{i}.version, machineWide{i}.dir);
  exit(77);
end

t = tic;
pkg('install', '-local', tarball);
printf('pkg install: %.1f s\n', toc(t));
pkg('load', 'quorvel');

% The description reads back, with its dependency on Octave.
desc = pkg('describe', 'quorvel');
assert(numel(desc) == 1 && strcmp(desc{1}.name, 'quorvel'));
deps = pkg('list', 'quorvel');
deps = deps{1}.depends;
assert(any(cellfun(@(d) strcmp(d.package, 'octave') && strcmp(d.operator, '>=') && ...
                        strcmp(d.version, '6.0.0'), deps)), 'no dependency on octave >= 6.0.0');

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
h = evalc('help quorvel_fit');
assert(~isempty(strfind(h, 'Train a quorvel model and return it as a value')), 'help quorvel_fit: %s', h);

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

% The test and demo blocks of the installed functions.
for f = {'quorvel_fit', 'quorvel_predict', 'quorvel_select'}
  [passed, total] = test(f{1}, 'quiet');
  assert(total > 0 && passed == total, 'test %s: %d of %d passed', f{1}, passed, total);
end
text = evalc('demo(''quorvel_fit'')');
assert(~isempty(text), 'demo quorvel_fit printed nothing');

% quorvel_demo writes into the current folder, never into the package.
before = dir(root);
run_dir = fullfile(work, 'demo_run');
mkdir(run_dir);
here = pwd;
cd(run_dir);
text = evalc('quorvel_demo(1)');
cd(here);
for f = {'hcrf_model.txt', 'hcrf_features.txt', 'hcrf_model.mat'}
  assert(exist(fullfile(run_dir, f{1}), 'file') == 2, 'quorvel_demo did not write %s here', f{1});
end
if ~isempty(available_graphics_toolkits())
  for f = {'ldcrf_sequence.png', 'hcrf_confusion.png'}
    assert(exist(fullfile(run_dir, f{1}), 'file') == 2, 'quorvel_demo did not write %s here', f{1});
  end
end
after = dir(root);
assert(isequal(sort({before.name}), sort({after.name})), 'quorvel_demo wrote into %s', root);
assert(~isempty(strfind(text, 'demo finished')), text);

clear quorvel normbound dendrix
pkg('unload', 'quorvel');
pkg('uninstall', '-local', 'quorvel');
assert(isempty(pkg('list')), 'quorvel is still installed');
assert(~exist(root, 'dir'), '%s was not removed', root);
disp('package install, load, use and uninstall passed');
