function hcrf_recipe(step, varargin)
% HCRF_RECIPE  Choose the documented hcrf recipe on the bundled vowels
%   (data/japvowels) using the training data only, then measure it on the
%   test data over five seeds.
%
%   hcrf_recipe('validate', IDX, CSV)   3-fold cross-validation of the
%       candidates IDX (default: all) on the training data; one CSV row per
%       candidate, seed and fold (appended, so candidates may run in
%       several processes).
%   hcrf_recipe('choose', CSV)          the validation table and the chosen
%       candidate: highest mean validation accuracy, then lowest spread.
%   hcrf_recipe('test', IDX, CSV)       candidate IDX trained on the whole
%       training data with seeds 1-5 and tested once per seed on the test
%       data; one CSV row per seed.
%   hcrf_recipe('report', CSV)          the test table (mean +- sd, min-max).
%
%   The folds split every speaker's training utterances by their position
%   (1st, 4th, 7th, ... in fold 1; 2nd, 5th, ... in fold 2; ...), so that
%   each fold holds 10 utterances of each of the nine speakers. The test
%   set is read only by the 'test' step, after the choice.
%
%   Run from the repository root with the built modules on the path:
%     addpath('build/mex'); addpath('bench/recipe');
%     hcrf_recipe('validate', 1:4, 'val.csv'); hcrf_recipe('choose', 'val.csv')
%     hcrf_recipe('test', K, 'test.csv'); hcrf_recipe('report', 'test.csv')
  switch step
    case 'validate'
      validate(varargin{:});
    case 'choose'
      choose(varargin{:});
    case 'test'
      test_recipe(varargin{:});
    case 'report'
      report(varargin{:});
    otherwise
      error('hcrf_recipe: unknown step %s', step);
  end
end

function c = candidates()
  % {hidden states, window, sigma ("regularization"), featureScaling,
  %  numRestarts [, optimiser (default bfgs)]}; the last one is the chosen
  %  recipe trained with lbfgs, measured beside it.
  c = {{12, 2, 3, 0, 3}, {12, 2, 10, 0, 3}, {12, 2, 1, 0, 3}, {12, 3, 3, 0, 3}, ...
       {20, 2, 3, 0, 3}, {12, 2, 3, 1, 3}, {12, 2, 1, 1, 3}, {12, 2, 3, 0, 1}, {12, 4, 3, 0, 3}, ...
       {12, 3, 3, 0, 3, 'lbfgs'}};
end

function s = describe(c)
  s = sprintf('%2d hidden, window %d, sigma %-2g, scaling %d, %d starts, %s', c{1:5}, optimizerOf(c));
end

function o = optimizerOf(c)
  o = 'bfgs';
  if numel(c) > 5, o = c{6}; end
end

function n = threads()
  % Threads per training: QUORVEL_THREADS, or the module's default.
  n = str2double(getenv('QUORVEL_THREADS'));
  if isnan(n), n = quorvel('get', 'numThreads'); end
end

function [X, Y] = vowels(part)
  root = fullfile(fileparts(mfilename('fullpath')), '..', '..', 'data', 'japvowels');
  X = read_blocks(fullfile(root, [part '.features']));
  Y = int32(load(fullfile(root, [part '.seqlabels'])))';
end

function f1 = train_and_score(c, seed, Xtr, Ytr, Xte, Yte)
  quorvel('createToolbox', 'hcrf', optimizerOf(c), c{1}, c{2});
  quorvel('set', 'debugLevel', 0);
  quorvel('set', 'regularization', c{3});
  quorvel('set', 'featureScaling', c{4});
  quorvel('set', 'numRestarts', c{5});
  quorvel('set', 'maxIterations', 1000);
  quorvel('set', 'randomSeed', seed);
  quorvel('set', 'numThreads', threads());
  quorvel('setData', Xtr, [], Ytr);
  quorvel('train');
  quorvel('setData', Xte, [], Yte);
  r = quorvel('test');
  f1 = 100 * r.overallF1;
end

function validate(idx, csv)
  c = candidates();
  if isempty(idx), idx = 1:numel(c); end
  [X, Y] = vowels('train');
  pos = zeros(size(Y));
  for y = unique(Y)
    k = find(Y == y);
    pos(k) = 1:numel(k);
  end
  fold = mod(pos - 1, 3) + 1;
  fid = fopen(csv, 'a');
  for i = idx
    for seed = 1:2
      for f = 1:3
        tic;
        acc = train_and_score(c{i}, seed, X(fold ~= f), Y(fold ~= f), X(fold == f), Y(fold == f));
        fprintf(fid, '%d,%d,%d,%.6f,%.6g,%.1f\n', i, seed, f, acc, ...
                quorvel('get', 'statsFunctionError'), toc);
        fflush(fid);
      end
    end
  end
  fclose(fid);
end

function choose(csv)
  c = candidates();
  v = dlmread(csv, ',');
  printf('Validation (3-fold on the training data, seeds 1-2): accuracy %% per fold and seed\n');
  best = 0; bestKey = [-Inf -Inf];
  for i = unique(v(:, 1))'
    a = v(v(:, 1) == i, 4);
    % Per seed: the accuracy over the 270 held-out utterances (3 folds).
    perSeed = arrayfun(@(s) mean(v(v(:, 1) == i & v(:, 2) == s, 4)), unique(v(v(:, 1) == i, 2)));
    printf('  %d  %s:  %.2f +- %.2f (folds %.1f-%.1f; seeds %s)\n', i, describe(c{i}), mean(a), ...
           std(a), min(a), max(a), sprintf('%.2f ', perSeed));
    key = [mean(a), -std(a)];
    if key(1) > bestKey(1) || (key(1) == bestKey(1) && key(2) > bestKey(2))
      best = i; bestKey = key;
    end
  end
  printf('Chosen: %d  %s\n', best, describe(c{best}));
end

function test_recipe(i, csv)
  c = candidates();
  [Xtr, Ytr] = vowels('train');
  [Xte, Yte] = vowels('test');
  fid = fopen(csv, 'a');
  for seed = 1:5
    tic;
    acc = train_and_score(c{i}, seed, Xtr, Ytr, Xte, Yte);
    fprintf(fid, '%d,%d,%.6f,%.6g,%.1f\n', i, seed, acc, quorvel('get', 'statsFunctionError'), toc);
    fflush(fid);
  end
  fclose(fid);
end

function report(csv)
  c = candidates();
  v = dlmread(csv, ',');
  for i = unique(v(:, 1))'
    a = v(v(:, 1) == i, 3);
    printf('Test (seeds %s): %s: %.2f +- %.2f %% (%.2f-%.2f)\n', sprintf('%d ', v(v(:, 1) == i, 2)), ...
           describe(c{i}), mean(a), std(a), min(a), max(a));
  end
end
