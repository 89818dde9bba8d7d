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
%   The hidden-state models start from random weights drawn with a fixed
%   "randomSeed" (from zero weights their hidden states stay symmetric), so
%   every run gives the same figures.

here = fileparts(mfilename('fullpath'));
data = fullfile(here, '..', 'data');
jv = @(f) fullfile(data, 'japvowels', f);
t0 = tic;

% One line chooses the optimiser of every model below: 'lbfgs' (recommended
% where available) or 'bfgs'.
optimizer = 'lbfgs';
seed = 3;                 % "randomSeed" of the random starts
% Iterations that let each optimiser converge, or nearly, on these data.
if strcmp(optimizer, 'lbfgs')
  iterations = struct('crf', 1000, 'ldcrf', 1000, 'hcrf', 1000);
else
  iterations = struct('crf', 300, 'ldcrf', 200, 'hcrf', 160);
end

%% Gesture data, prepared in Octave and handed over with setData
% (demo_gesture_data: positions relative to the spine, their motion, and
% standardisation with the training statistics).
[Ftr, Ytr, Fte, Yte] = demo_gesture_data(fullfile(data, 'gesturephase'));
phases = {'rest', 'preparation', 'stroke', 'hold', 'retraction'};
frameTruth = double([Yte{:}]);
frameBaseline = 100 * max(histc(frameTruth, 0:numel(phases) - 1)) / numel(frameTruth);

%% crf: one label per frame, the states are the labels.
% The crf objective is convex: any start reaches the same optimum.
fprintf('\n=== crf on gesturephase (%s) ===\n', optimizer);
quorvel('createToolbox', 'crf', optimizer);
quorvel('set', 'regularization', 10);      % sigma of the Gaussian prior on the weights
quorvel('set', 'maxIterations', iterations.crf);
quorvel('set', 'randomSeed', seed);
quorvel('set', 'progress', 1);             % one line per iteration (at most one a second)
quorvel('setData', Ftr, Ytr);
quorvel('train');
fprintf('training: %d iterations, objective %g\n', ...
        quorvel('get', 'statsNbIterations'), quorvel('get', 'statsFunctionError'));
quorvel('setData', Fte, Yte);
r = quorvel('test');                       % prints the precision/recall report
% r holds the figures: r.predicted, r.confusion, r.precision, r.recall, r.f1
% per label and r.overallF1, which for frames is the frame accuracy.
fprintf('crf frame accuracy %.1f %% (majority-class baseline %.1f %%)\n', ...
        100 * r.overallF1, frameBaseline);

%% ldcrf: one label per frame through 2 hidden states per label.
fprintf('\n=== ldcrf on gesturephase (%s, 2 hidden states per label) ===\n', optimizer);
quorvel('createToolbox', 'ldcrf', optimizer, 2);
quorvel('set', 'regularization', 10);
quorvel('set', 'maxIterations', iterations.ldcrf);
quorvel('set', 'randomSeed', seed);        % random start, the same every run
quorvel('set', 'progress', 1);
quorvel('setData', Ftr, Ytr);
quorvel('train');
quorvel('setData', Fte, Yte);
r = quorvel('test');
P = quorvel('getResults');                 % per sequence: labels x frames probabilities
fprintf('ldcrf frame accuracy %.1f %% (majority-class baseline %.1f %%)\n', ...
        100 * r.overallF1, frameBaseline);
% The picture: the first 600 frames of the longest test sequence, its true
% phases and the model's probability of each phase over time.
[~, k] = max(cellfun(@numel, Yte));
n = min(600, numel(Yte{k}));
demo_plot_frames('ldcrf_sequence.png', Yte{k}(1:n), P{k}(:, 1:n), phases, ...
                 sprintf('ldcrf, gesturephase test sequence %d, frames 1-%d', k, n));

%% hcrf: one label per sequence (the speaker), 6 hidden states, from files.
fprintf('\n=== hcrf on japvowels (%s, 6 hidden states) ===\n', optimizer);
quorvel('createToolbox', 'hcrf', optimizer, 6);
quorvel('set', 'regularization', 3);
quorvel('set', 'maxIterations', iterations.hcrf);
quorvel('set', 'randomSeed', seed);
quorvel('set', 'progress', 1);
quorvel('loadData', jv('train.features'), '', jv('train.seqlabels'));  % '' = no frame labels
quorvel('train');
quorvel('saveModel', 'hcrf_model.txt', 'hcrf_features.txt');  % weights kept to two decimals
[model, layout] = quorvel('getModel');     % the exact model ...
save('hcrf_model.mat', 'model', 'layout'); % ... kept in full (setModel reads it back)
quorvel('loadData', jv('test.features'), '', jv('test.seqlabels'));
r = quorvel('test');
C = r.confusion;                           % true speaker in rows, chosen in columns
fprintf('hcrf speaker accuracy on %d test utterances: %.1f %% (majority-class baseline %.1f %%)\n', ...
        sum(C(:)), 100 * r.overallF1, 100 * max(sum(C, 2)) / sum(C(:)));
fprintf('confusion matrix (rows: true speaker, columns: chosen speaker):\n');
fprintf([repmat('%4d', 1, 9) '\n'], C');
% Speakers are labels 0 to 8, as in the report; shading by row share.
demo_plot_confusion('hcrf_confusion.png', C, {}, 'hcrf, japvowels test set: speakers');

quorvel('clearToolbox');
quorvel('unloadData');
fprintf('\ndemo finished in %.1f s\n', toc(t0));
