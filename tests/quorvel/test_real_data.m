% Each model type trains on the bundled real data sets and tests clearly
% above chance (gesture phases: the largest class holds 28 % of the test
% frames; speakers: 9 classes, 11 %).
src = getenv('QUORVEL_SOURCE');
addpath(fullfile(src, 'demo'));
gp = @(f) fullfile(src, 'data', 'gesturephase', f);
jv = @(f) fullfile(src, 'data', 'japvowels', f);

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

function f = overall_f1(statsFile)
  % F1 of the first "Ov:" row of the report (frames, or sequences for hcrf).
  lines = strsplit(fileread(statsFile), "\n");
  row = lines{find(strncmp(lines, 'Ov:', 3), 1)};
  v = str2double(strsplit(row, "\t"));
  f = v(end);
end

cases = {{'crf', 'bfgs', 3, 100}, {'ldcrf', 'cg', 2, 100}};
for k = 1:numel(cases)
  c = cases{k};
  quorvel('createToolbox', c{1}, c{2}, c{3});
  quorvel('set', 'regularization', 10); quorvel('set', 'maxIterations', c{4});
  quorvel('set', 'weightsInitType', 'ZERO'); quorvel('set', 'debugLevel', 0);
  quorvel('setData', Ftr, Ytr);
  quorvel('train');
  quorvel('setData', Fte, Yte);
  stats = [c{1} '_stats.txt'];
  quorvel('test', '', stats);
  f = overall_f1(stats);
  printf('%s (%s): test frame F1 %.1f\n', c{1}, c{2}, f);
  assert(f > 38, sprintf('%s F1 %.1f', c{1}, f));
end

quorvel('createToolbox', 'hcrf', 'bfgs', 4);
quorvel('set', 'regularization', 10); quorvel('set', 'maxIterations', 60);
quorvel('set', 'weightsInitType', 'ZERO'); quorvel('set', 'debugLevel', 0);
quorvel('loadData', jv('train.features'), '', jv('train.seqlabels'));
quorvel('train');
quorvel('loadData', jv('test.features'), '', jv('test.seqlabels'));
quorvel('test', '', 'hcrf_stats.txt');
f = overall_f1('hcrf_stats.txt');
printf('hcrf (bfgs): test sequence F1 %.1f\n', f);
assert(f > 50, sprintf('hcrf F1 %.1f', f));
% ghcrf: Gaussian initialisation from the data's statistics.
quorvel('createToolbox', 'ghcrf', 'bfgs', 4);
quorvel('set', 'regularization', 10); quorvel('set', 'maxIterations', 30);
quorvel('set', 'debugLevel', 0);
quorvel('loadData', jv('train.features'), '', jv('train.seqlabels'));
quorvel('train');
quorvel('loadData', jv('test.features'), '', jv('test.seqlabels'));
quorvel('test', '', 'ghcrf_stats.txt');
f = overall_f1('ghcrf_stats.txt');
printf('ghcrf (bfgs): test sequence F1 %.1f\n', f);
assert(f > 50, sprintf('ghcrf F1 %.1f', f));
disp('test_real_data passed');
