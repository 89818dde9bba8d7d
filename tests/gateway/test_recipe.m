% The documented hcrf recipe (README "One label per sequence", demo_quorvel)
% on the bundled vowels. It was chosen by cross-validation on the training
% utterances (bench/recipe/hcrf_recipe.m); over seeds 1-5 it names the
% speaker of 97.30 % of the 370 test utterances on average, 97.30 %
% at worst. One seed is trained here (the training takes a while); it must
% reach the worst of the five seeds less a margin of two utterances, and
% the kept start must be the one of the lowest objective.
jv = @(f) fullfile(getenv('QUORVEL_SOURCE'), 'data', 'japvowels', f);
worst = 97.30;
margin = 100 * 2 / 370;

quorvel('createToolbox', 'hcrf', 'bfgs', 12, 3);
quorvel('set', 'regularization', 3);
quorvel('set', 'featureScaling', 0);
quorvel('set', 'numRestarts', 3);
quorvel('set', 'maxIterations', 1000);
quorvel('set', 'randomSeed', 1);
quorvel('set', 'debugLevel', 0);
quorvel('loadData', jv('train.features'), '', jv('train.seqlabels'));
tic; quorvel('train'); t = toc;
objectives = quorvel('get', 'statsRestartObjectives');
[lowest, k] = min(objectives);
assert(numel(objectives) == 3 && quorvel('get', 'statsBestRestart') == k);
assert(quorvel('get', 'statsFunctionError') == lowest);
quorvel('loadData', jv('test.features'), '', jv('test.seqlabels'));
r = quorvel('test');
acc = 100 * r.overallF1;
printf('hcrf recipe, seed 1: %.2f %% of the test utterances (trained in %.0f s; objectives %s)\n', ...
       acc, t, sprintf('%.4g ', objectives));
assert(acc >= worst - margin, 'recipe accuracy %.2f %% below %.2f %% - %.2f %%', acc, worst, margin);
