% The fast and exact inference modes, the thread count and the lbfgs
% optimiser change the cost of training, not its result: on the bundled
% data the modes agree to 1e-8, thread counts agree to the last bit, lbfgs
% reaches the bfgs optimum, and a model of 100,000 weights trains with
% lbfgs (bfgs would need an n x n matrix of 80 GB).
src = getenv('QUORVEL_SOURCE');
gp = @(f) fullfile(src, 'data', 'gesturephase', f);
jv = @(f) fullfile(src, 'data', 'japvowels', f);

% Trains a toolbox with the given settings; returns weights, objective and
% the test F1 on the same data.
function [w, F, f1, probs] = run_training(type, opt, hidden, files, settings)
  quorvel('createToolbox', type, opt, hidden);
  quorvel('set', 'debugLevel', 0);
  quorvel('set', 'randomSeed', 5);
  for k = 1:2:numel(settings)
    quorvel('set', settings{k}, settings{k + 1});
  end
  quorvel('loadData', files{:});
  quorvel('train');
  m = quorvel('getModel');
  w = m.weights;
  F = quorvel('get', 'statsFunctionError');
  r = quorvel('test');
  f1 = r.overallF1;
  probs = quorvel('getResults');
end

cases = {
  'crf',   'bfgs', [], {gp('test.features'), gp('test.labels')}
  'ldcrf', 'bfgs', 2, {gp('test.features'), gp('test.labels')}
  'hcrf',  'bfgs', 3, {jv('test.features'), '', jv('test.seqlabels')}
};
for c = 1:rows(cases)
  [type, opt, hidden, files] = cases{c, :};
  common = {'maxIterations', 15, 'regularization', 10};
  [we, Fe, f1e, pe] = run_training(type, opt, hidden, files, [common, {'inferenceMode', 'exact', 'numThreads', 1}]);
  [wf, Ff, f1f, pf] = run_training(type, opt, hidden, files, [common, {'inferenceMode', 'fast', 'numThreads', 1}]);
  [w4, F4, f14, p4] = run_training(type, opt, hidden, files, [common, {'inferenceMode', 'fast', 'numThreads', 4}]);
  scale = max(1, max(abs(we)));
  assert(max(abs(we - wf)) <= 1e-8 * scale, sprintf('%s: exact and fast weights differ by %g', type, max(abs(we - wf))));
  assert(abs(Fe - Ff) <= 1e-8 * max(1, abs(Fe)), sprintf('%s: objectives %.12g and %.12g', type, Fe, Ff));
  assert(f1e == f1f, sprintf('%s: F1 %g (exact) against %g (fast)', type, f1e, f1f));
  for s = 1:numel(pe)
    assert(max(abs(pe{s}(:) - pf{s}(:))) <= 1e-8, sprintf('%s: results of sequence %d differ by %g (weights by %g)', type, s, max(abs(pe{s}(:) - pf{s}(:))), max(abs(we - wf))));
  end
  % Threads: the same bits.
  assert(isequal(wf, w4) && Ff == F4 && f1f == f14 && isequal(pf, p4), sprintf('%s: 1 and 4 threads differ', type));
end

% lbfgs reaches the bfgs optimum of a crf (1e-6 relative in the objective):
% the vowel frames, each labelled with its speaker.
X = read_blocks(jv('test.features'));
speaker = load(jv('test.seqlabels'));
Y = cell(size(X));
for s = 1:numel(X)
  Y{s} = int32(repmat(speaker(s), 1, columns(X{s})));
end
F = struct();
for opt = {'bfgs', 'lbfgs'}
  quorvel('createToolbox', 'crf', opt{1}); quorvel('set', 'debugLevel', 0);
  quorvel('set', 'maxIterations', 1000); quorvel('set', 'regularization', 2);
  quorvel('set', 'weightsInitType', 'ZERO');
  quorvel('setData', X, Y);
  quorvel('train');
  F.(opt{1}) = quorvel('get', 'statsFunctionError');
end
assert(abs(F.lbfgs - F.bfgs) <= 1e-6 * abs(F.bfgs), sprintf('lbfgs objective %.12g against bfgs %.12g', F.lbfgs, F.bfgs));

% About 100,000 weights: 300 labels x (30 raw features + 300 labels + 1).
X = {}; Y = {};
for s = 1:4
  X{s} = randn(30, 75);
  Y{s} = int32(mod((0:74) + 75 * (s - 1), 300));
end
quorvel('createToolbox', 'crf', 'lbfgs'); quorvel('set', 'debugLevel', 0);
quorvel('set', 'maxIterations', 3);
quorvel('setData', X, Y);
quorvel('train');
m = quorvel('getModel');
assert(numel(m.weights) >= 99000, sprintf('%d weights', numel(m.weights)));
assert(all(isfinite(m.weights)) && any(m.weights ~= 0));
disp('test_speed_modes passed');
