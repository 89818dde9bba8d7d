function tutorial_figures(optimizers, seeds, starts, models)
% TUTORIAL_FIGURES  The accuracy of the README's tutorial settings over
%   seeds: crf and ldcrf on gesture phases, ghcrf on the vowels, printed as
%   mean +- sd (min-max) per model and optimiser.
%
%   tutorial_figures({'lbfgs', 'bfgs'}, 1:5)
%   tutorial_figures({'lbfgs', 'bfgs'}, 1:5, 3, {'ldcrf'})  % 3 starts a seed, ldcrf only
%   Run from the repository root with build/mex, demo/ and bench/recipe on
%   the path. The hcrf recipe has its own script, hcrf_recipe.
  if nargin < 1, optimizers = {'lbfgs', 'bfgs'}; end
  if nargin < 2, seeds = 1:5; end
  if nargin < 3, starts = 1; end
  if nargin < 4, models = {'crf', 'ldcrf', 'ghcrf'}; end
  root = fullfile(fileparts(mfilename('fullpath')), '..', '..', 'data');
  [Ftr, Ytr, Fte, Yte] = demo_gesture_data(fullfile(root, 'gesturephase'));
  jv = @(f) fullfile(root, 'japvowels', f);
  iterations = struct('lbfgs', [1000 1000 1000], 'bfgs', [300 200 160]);
  for o = optimizers
    it = iterations.(o{1});
    runs = {{'crf', 0, it(1)}, {'ldcrf', 2, it(2)}, {'ghcrf', 6, it(3)}};
    for r = runs
      [type, hidden, n] = r{1}{:};
      if ~any(strcmp(models, type)), continue; end
      acc = zeros(size(seeds));
      for i = 1:numel(seeds)
        if hidden > 0
          quorvel('createToolbox', type, o{1}, hidden);
        else
          quorvel('createToolbox', type, o{1});
        end
        quorvel('set', 'debugLevel', 0);
        threads = str2double(getenv('QUORVEL_THREADS'));  % default: the module's
        if ~isnan(threads), quorvel('set', 'numThreads', threads); end
        quorvel('set', 'maxIterations', n);
        quorvel('set', 'randomSeed', seeds(i));
        quorvel('set', 'numRestarts', starts);
        if strcmp(type, 'ghcrf')
          quorvel('set', 'regularization', 3);
          quorvel('set', 'weightsInitType', 'RANDOM');
          quorvel('loadData', jv('train.features'), '', jv('train.seqlabels'));
          quorvel('train');
          quorvel('loadData', jv('test.features'), '', jv('test.seqlabels'));
        else
          quorvel('set', 'regularization', 10);
          quorvel('setData', Ftr, Ytr);
          quorvel('train');
          quorvel('setData', Fte, Yte);
        end
        s = quorvel('test');
        acc(i) = 100 * s.overallF1;
      end
      printf('%-6s %-6s seeds %d-%d: %.2f +- %.2f %% (%.2f-%.2f)  [%s]\n', type, o{1}, seeds(1), ...
             seeds(end), mean(acc), std(acc), min(acc), max(acc), sprintf('%.2f ', acc));
    end
  end
end
