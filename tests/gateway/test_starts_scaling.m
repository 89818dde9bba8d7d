% Training from several random starts ("numRestarts"), the standardisation
% of the raw features ("featureScaling") through training, test, the model
% file and getModel/setModel, and the warning of a window on a ghcrf.

1;  % a script: the helpers below are defined before use

function [X, Y] = make_data(n, seed)
  % n sequences of 3 raw features on very different scales (one constant);
  % the sequence label (0, 1, 2) shifts the first two.
  rand('seed', seed);
  X = cell(1, n); Y = int32(mod(0:n - 1, 3));
  for i = 1:n
    T = 4 + mod(i, 5);
    X{i} = [100 + 2 * double(Y(i)) + rand(1, T); 1e-3 * (rand(1, T) - 0.3 * double(Y(i))); 5 * ones(1, T)];
  end
end

function setup(hidden, seed, restarts, threads, scaling)
  quorvel('createToolbox', 'hcrf', 'bfgs', hidden);
  quorvel('set', 'debugLevel', 0);
  quorvel('set', 'regularization', 2);
  quorvel('set', 'maxIterations', 12);   % short: the starts end at different points
  quorvel('set', 'randomSeed', seed);
  quorvel('set', 'numRestarts', restarts);
  quorvel('set', 'numThreads', threads);
  quorvel('set', 'featureScaling', scaling);
end

function r = train_once(X, Y, hidden, seed, restarts, threads, scaling)
  setup(hidden, seed, restarts, threads, scaling);
  quorvel('setData', X, [], Y);
  quorvel('train');
  r.objectives = quorvel('get', 'statsRestartObjectives');
  r.best = quorvel('get', 'statsBestRestart');
  r.objective = quorvel('get', 'statsFunctionError');
  r.model = quorvel('getModel');
end

function [f1, P] = test_on(X, Y)
  quorvel('setData', X, [], Y);
  s = quorvel('test');
  f1 = s.overallF1;
  P = quorvel('getResults');
end

[X, Y] = make_data(70, 3);   % more than two blocks of 32 sequences
msg = @(s) ['quorvel: Quorvel: ' s];

%% Restarts: defaults, reproducible, the same for 1 and 4 threads, the lowest kept.
quorvel('createToolbox', 'hcrf');
assert(quorvel('get', 'numRestarts') == 1);
assert(quorvel('get', 'featureScaling') == 0);
assert(isempty(quorvel('get', 'statsRestartObjectives')) && quorvel('get', 'statsBestRestart') == 0);

a = train_once(X, Y, 3, 5, 4, 1, 0);
b = train_once(X, Y, 3, 5, 4, 4, 0);
c = train_once(X, Y, 3, 5, 4, 4, 0);
assert(isequal(size(a.objectives), [1 4]));
assert(numel(unique(a.objectives)) > 1, 'the starts should end at different points');
assert(isequal(a.objectives, b.objectives, c.objectives), 'starts differ between runs or threads');
assert(isequal(a.model.weights, b.model.weights, c.model.weights));
[lowest, k] = min(a.objectives);
assert(a.best == k && a.objective == lowest, 'kept start %d (%g), lowest %d (%g)', a.best, a.objective, k, lowest);
% Start 1 is the single run of the seed; a single run reports itself.
one = train_once(X, Y, 3, 5, 1, 2, 0);
assert(one.objective == a.objectives(1) && isequal(one.objectives, one.objective) && one.best == 1);
if k == 1, assert(isequal(one.model.weights, a.model.weights)); end
% Another seed gives other starts.
d = train_once(X, Y, 3, 6, 4, 1, 0);
assert(~isequal(d.objectives, a.objectives));

quorvel('createToolbox', 'hcrf');
bad = {{'numRestarts', 0, 'must be a whole number from 1 to 10000'}, ...
       {'numRestarts', 2.5, 'must be a whole number from 1 to 10000'}, ...
       {'numRestarts', 10001, 'must be a whole number from 1 to 10000'}, ...
       {'featureScaling', 2, 'must be 0 or 1'}};
for i = 1:numel(bad)
  assert_error_id(sprintf('quorvel(''set'', ''%s'', %g)', bad{i}{1}, bad{i}{2}), ...
                  msg(sprintf('Parameter ''%s'' %s.', bad{i}{1}, bad{i}{3})), 'quorvel:invalidValue');
end
for name = {'statsRestartObjectives', 'statsBestRestart'}
  assert_error_id(sprintf('quorvel(''set'', ''%s'', 1)', name{1}), ...
                  msg(sprintf('Unknown parameter ''%s'': it can be read with get, not set.', name{1})), ...
                  'quorvel:unknownParameter');
end

%% Scaling: the statistics kept, the data given back, training as on standardised data.
A = [X{:}];
mu = mean(A, 2); sd = std(A, 1, 2); sd(sd == 0) = 1;   % population deviation; constant: 1
Xs = cellfun(@(x) (x - mu) ./ sd, X, 'UniformOutput', false);
s = train_once(X, Y, 3, 7, 1, 2, 1);
assert(isequal(size(s.model.featureScaling), [3 2]));
assert(max(abs(s.model.featureScaling(:, 1) - mu) ./ abs(mu)) < 1e-12);
assert(max(abs(s.model.featureScaling(:, 2) - sd) ./ sd) < 1e-9);
assert(s.model.featureScaling(3, 2) == 1, 'a constant feature keeps scale 1');
[f1s, Ps] = test_on(X, Y);
% A second training on the same loaded data finds the same statistics:
% the first gave the data back unscaled.
s2 = train_once(X, Y, 3, 7, 1, 2, 1);
assert(isequal(s2.model.featureScaling, s.model.featureScaling) && s2.objective == s.objective);
p = train_once(Xs, Y, 3, 7, 1, 2, 0);
assert(isempty(p.model.featureScaling));
assert(abs(p.objective - s.objective) <= 1e-7 * abs(p.objective));
[f1p, Pp] = test_on(Xs, Y);
assert(f1p == f1s && max(abs(cell2mat(Pp) - cell2mat(Ps))(:)) < 1e-6);

%% Scaling survives the model file and getModel/setModel; tests are identical.
% The model file keeps the weights with two decimals: they are rounded
% first, so that the saved model is exactly the one in memory.
s = train_once(X, Y, 3, 7, 1, 2, 1);
[m, f] = quorvel('getModel');
m.weights = round(m.weights * 100) / 100;
quorvel('setModel', m, f);
[f1, P] = test_on(X, Y);
quorvel('saveModel', 'scaled.model', 'scaled.features');
txt = fileread('scaled.model');
assert(~isempty(strfind(txt, sprintf('featureScaling\n3\n'))));
for way = {'file', 'struct'}
  quorvel('createToolbox', 'hcrf', 'bfgs', 3);
  quorvel('set', 'debugLevel', 0);
  if strcmp(way{1}, 'file')
    quorvel('loadModel', 'scaled.model', 'scaled.features');
  else
    quorvel('setModel', m, f);
  end
  assert(isequal(quorvel('getModel').featureScaling, m.featureScaling), way{1});
  [f1b, Pb] = test_on(X, Y);
  assert(f1b == f1 && isequal(Pb, P), '%s: test differs after the round trip', way{1});
end
% An empty field removes the scaling; a missing field keeps it.
m2 = m; m2.featureScaling = [];
quorvel('setModel', m2, f);
assert(isempty(quorvel('getModel').featureScaling));
[f1n, Pn] = test_on(X, Y);
assert(~isequal(Pn, P), 'without its scaling the model should answer differently');
quorvel('setModel', m, f);
quorvel('setModel', rmfield(m, 'featureScaling'), f);
assert(isequal(quorvel('getModel').featureScaling, m.featureScaling));
badScaling = msg(['Field ''featureScaling'' of the model must be empty or a matrix of two ' ...
                  'columns: finite means, then finite scales above 0.']);
for v = {[1 2 3], [0 1; 0 0; 0 1], [NaN 1; 0 1; 0 1], int32([0 1; 0 1; 0 1]), 'ab'}
  mb = m; mb.featureScaling = v{1};
  assert_error_id('quorvel(''setModel'', mb, f)', badScaling, 'quorvel:invalidModel');
end
assert(isequal(quorvel('getModel').featureScaling, m.featureScaling), 'a refused setModel changed the model');
% A scaling for another number of raw features is refused at test.
mb = m; mb.featureScaling = [m.featureScaling; 0 1];
quorvel('setModel', mb, f);
quorvel('setData', X, [], Y);
assert_error_id('quorvel(''test'')', msg('The feature scaling of the model does not match its features.'), ...
                'quorvel:invalidData');

% Without scaling the file is the one it always was: no section.
train_once(X, Y, 3, 7, 1, 2, 0);
quorvel('saveModel', 'plain.model', 'plain.features');
assert(isempty(strfind(fileread('plain.model'), 'featureScaling')));

%% A window on a ghcrf is ignored, and says so.
lastwarn('');
quorvel('createToolbox', 'ghcrf', 'bfgs', 3, 2);
[text, id] = lastwarn();
assert(strcmp(id, 'quorvel:windowIgnored'), 'warning id "%s"', id);
assert(strcmp(text, ['quorvel: Quorvel: ghcrf does not use a raw-feature window; the window size is ' ...
                     'ignored (use hcrf for windowed features).']), text);
for args = {{'ghcrf', 'bfgs', 3, 0}, {'ghcrf', 'bfgs', 3}, {'hcrf', 'bfgs', 3, 2}}
  lastwarn('');
  quorvel('createToolbox', args{1}{:});
  [~, id] = lastwarn();
  assert(isempty(id), '%s warned "%s"', args{1}{1}, id);
end
