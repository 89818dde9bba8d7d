% Numerical hazards: features of extreme magnitude, constant features,
% length-1 sequences, a label that never occurs and separable data, for
% every model type and every optimiser (and the exact inference with a
% window, on two threads). Each training either finishes with
% finite weights, objective, statistics and results (per-frame
% probabilities summing to 1), or stops with the message of its case.
% Every failure is listed before the test fails.

1;  % a script: the helpers below are defined before use

function problem = train_and_check(model, run, d, expected)
  problem = '';
  hidden = 2;
  if strcmp(model, 'crf'), hidden = []; end  % crf has no hidden states
  quorvel('createToolbox', model, run{1}, hidden, run{3});
  quorvel('set', 'inferenceMode', run{2});
  quorvel('set', 'numThreads', run{4});
  quorvel('set', 'debugLevel', 0);
  quorvel('set', 'maxIterations', 10);
  quorvel('set', 'randomSeed', 1);
  try
    quorvel('train');
  catch err
    if isempty(expected)
      problem = ['train failed: ' err.message];
    elseif ~strcmp(err.message, expected)
      problem = ['wrong message: ' err.message];
    end
    return;
  end
  if ~isempty(expected)
    problem = ['trained, but expected: ' expected];
    return;
  end
  w = quorvel('getModel').weights;
  if isempty(w) || ~all(isfinite(w(:)))
    problem = 'weights not finite';
    return;
  end
  for s = {'statsFunctionError', 'statsNormGradient', 'statsGradientNorm'}
    v = quorvel('get', s{1});
    if ~isfinite(v)
      problem = sprintf('%s is %g', s{1}, v);
      return;
    end
  end
  % The objective is a sum of negative log-likelihoods and a prior.
  if quorvel('get', 'statsFunctionError') < -1e-6
    problem = sprintf('negative objective %g', quorvel('get', 'statsFunctionError'));
    return;
  end
  r = quorvel('test');
  P = quorvel('getResults');
  if numel(P) ~= numel(d.X)
    problem = sprintf('%d results for %d sequences', numel(P), numel(d.X));
    return;
  end
  perFrame = any(strcmp(model, {'crf', 'ldcrf'}));
  for i = 1:numel(P)
    p = P{i};
    if perFrame
      ok = columns(p) == columns(d.X{i}) && all(p(:) >= 0 & p(:) <= 1 + 1e-12) && all(abs(sum(p, 1) - 1) <= 1e-9);
    else
      % One column of per-label scores (log partition values).
      ok = columns(p) == 1 && all(isfinite(p));
    end
    if ~ok
      problem = sprintf('results of sequence %d: %s (column sums - 1: %s)', i, mat2str(p, 4), mat2str(sum(p, 1) - 1, 3));
      return;
    end
  end
  if ~all(isfinite([r.precision r.recall r.f1 r.overallPrecision r.overallRecall r.overallF1]))
    problem = 'test figures not finite';
  end
end

function d = scaled(d, f)
  d.X = cellfun(@(x) x .* f, d.X, 'UniformOutput', false);
end

function d = constant(d, v)
  d.X = cellfun(@(x) repmat(v, 1, columns(x)), d.X, 'UniformOutput', false);
end

function d = lengthOne(d)
  d.X = {[1; 0.5], [-1; 1], [2; 0], [-2; 0.4], [0.5; 0.5], [-0.5; 0.1]};
  d.Y = {int32(1), int32(0), int32(1), int32(0), int32(0), int32(1)};
  d.S = int32([1 0 1 0 0 1]);
end

function d = relabelled(d)
  % Labels 0 and 2 only: label 1 is never seen in training.
  d.Y = cellfun(@(y) 2 * y, d.Y, 'UniformOutput', false);
  d.S = 2 * d.S;
end

function d = onlyLabel(d, k)
  % Every frame and sequence has label k.
  d.Y = cellfun(@(y) int32(k + 0 * y), d.Y, 'UniformOutput', false);
  d.S = int32(k + 0 * d.S);
end

function d = separable()
  % Frame labels follow the sign of the first feature with a wide margin;
  % sequence labels follow the sign of its sum.
  d.X = {[5 4 -5 -4 5; 1 1 1 1 1], [-5 -6 5 4; 1 1 1 1], [6 -5 5 -4; 1 1 1 1]};
  d.Y = cellfun(@(x) int32(x(1, :) > 0), d.X, 'UniformOutput', false);
  d.S = int32(cellfun(@(x) sum(x(1, :)) > 0, d.X));
end

% Base data: 4 sequences of 2 raw features; frame labels follow the sign of
% the first feature except for one frame per sequence, so the data are not
% separable; sequence labels 0, 1, 1, 0.
base.X = {[1 2 -1 -2 1; 0.5 0.1 0.3 0.2 0.9], [-1 -1 2 3; 1 0 1 0], ...
          [2 -3 1 1 -1 2; 0 0 1 1 0 0], [-2 1 -1; 0.4 0.6 0.2]};
base.Y = {int32([1 0 0 0 1]), int32([0 1 1 1]), int32([1 0 1 0 0 1]), int32([0 1 1])};
base.S = int32([0 1 1 0]);

% ghcrf squares its raw features: a square that overflows is refused.
square = 'quorvel: Quorvel: Sequence 1, frame 1: raw feature 1 is too large for ghcrf (its square is not a finite number).';

% {name, data, expected messages by model type (others must succeed)}
ok = struct();
cases = {
  'features x 1e6',       scaled(base, [1e6; 1e6]),     ok
  'features x 1e-6',      scaled(base, [1e-6; 1e-6]),   ok
  'features x 1e12',      scaled(base, [1e12; 1e12]),   ok
  'features x 1e-12',     scaled(base, [1e-12; 1e-12]), ok
  'features 1e12, 1e-12', scaled(base, [1e12; 1e-12]),  ok
  'features x 1e150',     scaled(base, [1e150; 1e150]), ok
  'features x 1e200',     scaled(base, [1e200; 1]),     struct('ghcrf', square)
  'constant features',    constant(base, [3; 0]),       ok
  'length-1 sequences',   lengthOne(base),              ok
  'label 1 never occurs', relabelled(base),             ok
  'label 0 never occurs', onlyLabel(base, 1),           ok
  'separable',            separable(),                  ok
};
models = {'crf', 'hcrf', 'ghcrf', 'ldcrf'};
% {optimiser, inference mode, window size, threads}: every optimiser on the
% default settings, and the exact inference with a window on two threads.
runs = {'bfgs', 'fast', 0, 1; 'cg', 'fast', 0, 1; 'asa', 'fast', 0, 1; 'lbfgs', 'fast', 0, 1
        'bfgs', 'exact', 1, 2};

failures = {};
for c = 1:rows(cases)
  d = cases{c, 2};
  quorvel('setData', d.X, d.Y, d.S);
  for m = 1:numel(models)
    for o = 1:rows(runs)
      where = sprintf('%s / %s / %s %s window %d', cases{c, 1}, models{m}, runs{o, 1:3});
      expected = '';
      if isfield(cases{c, 3}, models{m})
        expected = cases{c, 3}.(models{m});
      end
      problem = train_and_check(models{m}, runs(o, :), d, expected);
      if ~isempty(problem)
        failures{end + 1} = [where ': ' problem];
      end
    end
  end
end
if ~isempty(failures)
  printf('%s\n', failures{:});
  error('%d of %d trainings failed', numel(failures), rows(cases) * numel(models) * rows(runs));
end

% After all of it, a normal training works.
fx = make_fixtures();
quorvel('createToolbox', 'crf'); quorvel('set', 'debugLevel', 0);
quorvel('loadData', fx.features, fx.labels);
quorvel('train');
r = quorvel('test');
assert(r.overallF1 > 0.5);
disp('test_numerical_hazards passed');
