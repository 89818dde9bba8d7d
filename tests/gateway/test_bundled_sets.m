% Every model type trains on the bundled real data sets with the demo's
% settings (random starts with a fixed "randomSeed", iterations enough to
% converge or nearly) and reaches the accuracy those settings give, well
% above the majority-class baseline (always answering the most frequent
% test label: 27.9 % of the gesture frames, 23.8 % of the utterances).
% Training is deterministic for a given seed, so the thresholds sit just
% below the measured figures.
src = getenv('QUORVEL_SOURCE');
gp = @(f) fullfile(src, 'data', 'gesturephase', f);
jv = @(f) fullfile(src, 'data', 'japvowels', f);
optimizer = 'lbfgs';   % or 'bfgs': the settings and figures of both are below
seed = 3;
% Per model: iterations, and the accuracy (%) those settings reach.
if strcmp(optimizer, 'lbfgs')
  settings = struct('crf', [1000 45.5], 'ldcrf', [1000 44], 'hcrf', [1000 96.5], 'ghcrf', [1000 94.5]);
else
  settings = struct('crf', [300 45.5], 'ldcrf', [200 45.5], 'hcrf', [160 96.5], 'ghcrf', [160 93.5]);
end

Xtr = read_blocks(gp('train.features')); Ytr = read_blocks(gp('train.labels'));
Xte = read_blocks(gp('test.features'));  Yte = read_blocks(gp('test.labels'));
rel = @(x) x([1:9 13:18], :) - repmat(x(10:12, :), 5, 1);
prep = @(x) [rel(x); zeros(15, 1), diff(rel(x), 1, 2)];
Ftr = cellfun(prep, Xtr, 'UniformOutput', false);
Fte = cellfun(prep, Xte, 'UniformOutput', false);
allFrames = [Ftr{:}]; mu = mean(allFrames, 2); sd = std(allFrames, 0, 2);
Ftr = cellfun(@(x) (x - mu) ./ sd, Ftr, 'UniformOutput', false);
Fte = cellfun(@(x) (x - mu) ./ sd, Fte, 'UniformOutput', false);
toInt32 = @(c) cellfun(@(y) int32(y(:)'), c, 'UniformOutput', false);
Ytr = toInt32(Ytr); Yte = toInt32(Yte);
frameTruth = double([Yte{:}]);
frameBaseline = 100 * max(histc(frameTruth, 0:4)) / numel(frameTruth);
seqTruth = load(jv('test.seqlabels'));
seqBaseline = 100 * max(histc(seqTruth(:), 0:8)) / numel(seqTruth);

function f = overall_f1(statsFile)
  % F1 of the first "Ov:" row of the report (frames, or sequences for hcrf).
  lines = strsplit(fileread(statsFile), "\n");
  row = lines{find(strncmp(lines, 'Ov:', 3), 1)};
  v = str2double(strsplit(row, "\t"));
  f = v(end);
end

function labels = rows_argmax(p)
  % 0-based row of the largest entry of every column: the chosen frame labels.
  [~, i] = max(p, [], 1);
  labels = i - 1;
end

function setup(type, optimizer, hidden, sigma, iterations, seed, init)
  quorvel('createToolbox', type, optimizer, hidden);
  quorvel('set', 'regularization', sigma);
  quorvel('set', 'maxIterations', iterations);
  quorvel('set', 'weightsInitType', init);
  quorvel('set', 'randomSeed', seed);
  quorvel('set', 'debugLevel', 0);
end

% Per-frame models: {type, hidden states, iterations, accuracy reached}.
cases = {{'crf', [], settings.crf(1), settings.crf(2)}, {'ldcrf', 2, settings.ldcrf(1), settings.ldcrf(2)}};
for k = 1:numel(cases)
  c = cases{k};
  setup(c{1}, optimizer, c{2}, 10, c{3}, seed, 'RANDOM');
  quorvel('setData', Ftr, Ytr);
  tic; quorvel('train'); t = toc;
  quorvel('setData', Fte, Yte);
  stats = [c{1} '_stats.txt'];
  quorvel('test', '', stats);
  P = quorvel('getResults');
  pred = cell2mat(cellfun(@(p) rows_argmax(p), P, 'UniformOutput', false));
  acc = 100 * mean(pred == frameTruth);
  printf('%s (%s, %d hidden, seed %d, %d iterations in %.0f s): frame accuracy %.2f %% (baseline %.1f %%)\n', ...
         c{1}, optimizer, c{2}, seed, quorvel('get', 'statsNbIterations'), t, acc, frameBaseline);
  % The report's overall frame F1 is the frame accuracy.
  assert(abs(overall_f1(stats) - acc) < 1e-3, '%s: report F1 %g, accuracy %g', c{1}, overall_f1(stats), acc);
  assert(acc >= c{4}, '%s: frame accuracy %.2f %% below %g %%', c{1}, acc, c{4});
end

% Per-sequence models: {type, hidden, sigma, iterations, accuracy reached}.
cases = {{'hcrf', 6, 3, settings.hcrf(1), settings.hcrf(2)}, {'ghcrf', 6, 3, settings.ghcrf(1), settings.ghcrf(2)}};
for k = 1:numel(cases)
  c = cases{k};
  setup(c{1}, optimizer, c{2}, c{3}, c{4}, seed, 'RANDOM');
  quorvel('loadData', jv('train.features'), '', jv('train.seqlabels'));
  tic; quorvel('train'); t = toc;
  quorvel('loadData', jv('test.features'), '', jv('test.seqlabels'));
  stats = [c{1} '_stats.txt'];
  quorvel('test', '', stats);
  [~, labels] = quorvel('getResults');
  acc = 100 * mean(labels(:) == seqTruth(:));
  printf('%s (%s, %d hidden, sigma %g, seed %d, %d iterations in %.0f s): accuracy %.2f %% (baseline %.1f %%)\n', ...
         c{1}, optimizer, c{2}, c{3}, seed, quorvel('get', 'statsNbIterations'), t, acc, seqBaseline);
  assert(abs(overall_f1(stats) - acc) < 1e-3, '%s: report F1 %g, accuracy %g', c{1}, overall_f1(stats), acc);
  assert(acc >= c{5}, '%s: accuracy %.2f %% below %g %%', c{1}, acc, c{5});
end
disp('test_real_data passed');
