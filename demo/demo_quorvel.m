% DEMO_QUORVEL  What the quorvel models do on two real data sets.
%
%   Run it with the modules on the path, from any folder you can write to
%   (the pictures and the saved model land in the current folder):
%     addpath('../build/mex'); demo_quorvel        % CMake build, from demo/
%     pkg load quorvel; quorvel_demo               % Octave package, any folder
%
%   gesturephase (UCI Gesture Phase Segmentation, CC BY 4.0): Kinect
%   recordings labelled per frame with the gesture phase (0 rest,
%   1 preparation, 2 stroke, 3 hold, 4 retraction) -> crf and ldcrf.
%   japvowels (UCI Japanese Vowels, CC BY 4.0): cepstrum sequences of nine
%   speakers uttering /ae/, one speaker label per utterance -> hcrf.
%   See ../data/*/README.txt for the sources and the attribution.
%
%   Every accuracy is printed beside the majority-class baseline: the
%   accuracy of always answering the most frequent label of the test set.
%   The hidden-state models start from random weights, so their figures
%   depend on the seed: every model is trained with "randomSeed" 1 to 5 and
%   its accuracy printed as mean +- standard deviation (min-max) over the
%   five seeds; a fixed seed gives the same figure on every run. The hcrf
%   recipe (hidden states, window, sigma, scaling, starts) was chosen by
%   cross-validation on the training utterances only
%   (bench/recipe/hcrf_recipe.m), never by looking at the test set.
%   The demo takes a few minutes (3.6 here, on a shared 15-core machine),
%   nearly all of it the hcrf: 5 seeds of 3 starts each. Set seeds = 1
%   below for a quick look (under a minute).

here = fileparts(mfilename('fullpath'));
data = fullfile(here, '..', 'data');
jv = @(f) fullfile(data, 'japvowels', f);
t0 = tic;

% One line chooses the optimiser of the crf and the ldcrf: 'lbfgs'
% (recommended where available) or 'bfgs'.
optimizer = 'lbfgs';
if ~exist('seeds', 'var')  % quorvel_demo(SEEDS) sets it
  seeds = 1:5;              % "randomSeed" of the random starts of each model
end
% Iterations that let each optimiser converge, or nearly, on these data.
if strcmp(optimizer, 'lbfgs')
  iterations = struct('crf', 1000, 'ldcrf', 1000);
else
  iterations = struct('crf', 300, 'ldcrf', 200);
end
% The documented hcrf recipe (README "One label per sequence").
recipe = struct('hidden', 12, 'window', 3, 'sigma', 3, ...
                'scaling', 0, 'starts', 3, 'optimizer', 'bfgs', ...
                'iterations', 1000);
% "mean +- sd % (min-max)" of the accuracies (in %) over the seeds.
spread = @(a) sprintf('%.2f +- %.2f %% (%.2f-%.2f)', mean(a), std(a), min(a), max(a));
seedText = sprintf('seeds %d-%d', seeds(1), seeds(end));

%% Gesture data, prepared in Octave and handed over with setData
% (demo_gesture_data: positions relative to the spine, their motion, and
% standardisation with the training statistics).
[Ftr, Ytr, Fte, Yte] = demo_gesture_data(fullfile(data, 'gesturephase'));
phases = {'rest', 'preparation', 'stroke', 'hold', 'retraction'};
frameTruth = double([Yte{:}]);
frameBaseline = 100 * max(histc(frameTruth, 0:numel(phases) - 1)) / numel(frameTruth);

%% crf: one label per frame, the states are the labels.
% The crf objective is convex: every start reaches the same optimum, and
% the seeds only show how closely the optimiser gets there.
fprintf('\n=== crf on gesturephase (%s, %s) ===\n', optimizer, seedText);
acc = zeros(size(seeds));
for i = 1:numel(seeds)
  quorvel('createToolbox', 'crf', optimizer);
  quorvel('set', 'regularization', 10);    % sigma of the Gaussian prior on the weights
  quorvel('set', 'maxIterations', iterations.crf);
  quorvel('set', 'randomSeed', seeds(i));
  quorvel('set', 'debugLevel', 0);         % 1 prints a summary and the report
  quorvel('setData', Ftr, Ytr);
  quorvel('train');
  quorvel('setData', Fte, Yte);
  r = quorvel('test');
  % r holds the figures: r.predicted, r.confusion, r.precision, r.recall,
  % r.f1 per label and r.overallF1, which for frames is the frame accuracy.
  acc(i) = 100 * r.overallF1;
  fprintf('seed %d: %d iterations, objective %g, frame accuracy %.2f %%\n', seeds(i), ...
          quorvel('get', 'statsNbIterations'), quorvel('get', 'statsFunctionError'), acc(i));
end
fprintf('crf frame accuracy %s (majority-class baseline %.1f %%)\n', spread(acc), frameBaseline);

%% ldcrf: one label per frame through 2 hidden states per label.
fprintf('\n=== ldcrf on gesturephase (%s, 2 hidden states per label, %s) ===\n', optimizer, seedText);
acc = zeros(size(seeds));
for i = 1:numel(seeds)
  quorvel('createToolbox', 'ldcrf', optimizer, 2);
  quorvel('set', 'regularization', 10);
  quorvel('set', 'maxIterations', iterations.ldcrf);
  quorvel('set', 'randomSeed', seeds(i));  % random start, the same every run
  quorvel('set', 'debugLevel', 0);
  quorvel('setData', Ftr, Ytr);
  quorvel('train');
  quorvel('setData', Fte, Yte);
  r = quorvel('test');
  acc(i) = 100 * r.overallF1;
  fprintf('seed %d: frame accuracy %.2f %%\n', seeds(i), acc(i));
  if i == 1
    P = quorvel('getResults');             % per sequence: labels x frames probabilities
  end
end
fprintf('ldcrf frame accuracy %s (majority-class baseline %.1f %%)\n', spread(acc), frameBaseline);
% The picture (first seed): the first 600 frames of the longest test
% sequence, its true phases and the model's probability of each phase.
[~, k] = max(cellfun(@numel, Yte));
n = min(600, numel(Yte{k}));
demo_plot_frames('ldcrf_sequence.png', Yte{k}(1:n), P{k}(:, 1:n), phases, ...
                 sprintf('ldcrf, gesturephase test sequence %d, frames 1-%d', k, n));

%% hcrf: one label per sequence (the speaker), the documented recipe, from files.
fprintf(['\n=== hcrf on japvowels (%s, %d hidden states, window %d, sigma %g, ' ...
         'feature scaling %d, %d starts, %s) ===\n'], recipe.optimizer, recipe.hidden, ...
        recipe.window, recipe.sigma, recipe.scaling, recipe.starts, seedText);
acc = zeros(size(seeds));
for i = 1:numel(seeds)
  quorvel('createToolbox', 'hcrf', recipe.optimizer, recipe.hidden, recipe.window);
  quorvel('set', 'regularization', recipe.sigma);
  quorvel('set', 'featureScaling', recipe.scaling);   % standardise with the training statistics
  quorvel('set', 'numRestarts', recipe.starts);       % keep the start of the lowest objective
  quorvel('set', 'maxIterations', recipe.iterations);
  quorvel('set', 'randomSeed', seeds(i));
  quorvel('set', 'debugLevel', 0);
  quorvel('loadData', jv('train.features'), '', jv('train.seqlabels'));  % '' = no frame labels
  quorvel('train');
  if i == 1
    quorvel('saveModel', 'hcrf_model.txt', 'hcrf_features.txt');  % weights kept to two decimals
    [model, layout] = quorvel('getModel');     % the exact model ...
    save('hcrf_model.mat', 'model', 'layout'); % ... kept in full (setModel reads it back)
  end
  quorvel('loadData', jv('test.features'), '', jv('test.seqlabels'));
  r = quorvel('test');
  acc(i) = 100 * r.overallF1;
  fprintf('seed %d: objectives of the starts %s-> start %d kept; accuracy %.2f %%\n', seeds(i), ...
          sprintf('%.4g ', quorvel('get', 'statsRestartObjectives')), ...
          quorvel('get', 'statsBestRestart'), acc(i));
  if i == 1
    C = r.confusion;                       % true speaker in rows, chosen in columns
  end
end
fprintf('hcrf speaker accuracy on %d test utterances: %s (majority-class baseline %.1f %%)\n', ...
        sum(C(:)), spread(acc), 100 * max(sum(C, 2)) / sum(C(:)));
fprintf('confusion matrix of seed %d (rows: true speaker, columns: chosen speaker):\n', seeds(1));
fprintf([repmat('%4d', 1, 9) '\n'], C');
% Speakers are labels 0 to 8, as in the report; shading by row share.
demo_plot_confusion('hcrf_confusion.png', C, {}, 'hcrf, japvowels test set: speakers');

quorvel('clearToolbox');
quorvel('unloadData');
fprintf('\ndemo finished in %.1f s\n', toc(t0));
