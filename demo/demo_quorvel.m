% DEMO_QUORVEL  Train and test a crf, an ldcrf and an hcrf on real data.
%
%   Run from this folder with the MEX folder on the path:
%     addpath('../build/mex'); demo_quorvel
%
%   gesturephase (UCI Gesture Phase Segmentation, CC BY 4.0): Kinect
%   recordings labelled per frame with the gesture phase (0 rest,
%   1 preparation, 2 stroke, 3 hold, 4 retraction) -> crf and ldcrf.
%   japvowels (UCI Japanese Vowels, CC BY 4.0): cepstrum sequences of nine
%   speakers uttering /ae/, one speaker label per utterance -> hcrf.
%   See ../data/*/README.txt for sources and attribution.

here = fileparts(mfilename('fullpath'));
data = fullfile(here, '..', 'data');
gp = @(f) fullfile(data, 'gesturephase', f);
jv = @(f) fullfile(data, 'japvowels', f);
t0 = tic;

%% Gesture data, prepared in Octave and handed over with setData.
% The raw Kinect coordinates depend on where each performer stands, so the
% hands, head and wrists are taken relative to the spine, their motion from
% frame to frame is added, and every feature is standardised with the
% training statistics.
Xtr = read_blocks(gp('train.features')); Ytr = read_blocks(gp('train.labels'));
Xte = read_blocks(gp('test.features'));  Yte = read_blocks(gp('test.labels'));
rel = @(x) x([1:9 13:18], :) - repmat(x(10:12, :), 5, 1);
prep = @(x) [rel(x); zeros(15, 1), diff(rel(x), 1, 2)];
Ftr = cellfun(prep, Xtr, 'UniformOutput', false);
Fte = cellfun(prep, Xte, 'UniformOutput', false);
allFrames = [Ftr{:}];
mu = mean(allFrames, 2); sd = std(allFrames, 0, 2);
Ftr = cellfun(@(x) (x - mu) ./ sd, Ftr, 'UniformOutput', false);
Fte = cellfun(@(x) (x - mu) ./ sd, Fte, 'UniformOutput', false);
toInt32 = @(c) cellfun(@(y) int32(y(:)'), c, 'UniformOutput', false);
Ytr = toInt32(Ytr); Yte = toInt32(Yte);

%% crf: one label per frame, the states are the labels; trained by BFGS.
printf('\n=== crf on gesturephase (BFGS) ===\n');
quorvel('createToolbox', 'crf', 'bfgs');
quorvel('set', 'regularization', 10);      % sigma of the Gaussian prior on the weights
quorvel('set', 'maxIterations', 100);
quorvel('set', 'weightsInitType', 'ZERO'); % reproducible start
quorvel('setData', Ftr, Ytr);
quorvel('train');
printf('training: %d iterations, objective %g\n', ...
       quorvel('get', 'statsNbIterations'), quorvel('get', 'statsFunctionError'));
quorvel('setData', Fte, Yte);
quorvel('test');                           % prints the precision/recall report
probs = quorvel('getResults');
printf('first test sequence: %d states x %d frames of marginals\n', rows(probs{1}), columns(probs{1}));

%% ldcrf: one label per frame through 2 hidden states per label; trained by CG.
printf('\n=== ldcrf on gesturephase (CG, 2 hidden states per label) ===\n');
quorvel('createToolbox', 'ldcrf', 'cg', 2);
quorvel('set', 'regularization', 10);
quorvel('set', 'maxIterations', 100);
quorvel('set', 'weightsInitType', 'ZERO');
quorvel('setData', Ftr, Ytr);
quorvel('train');
quorvel('setData', Fte, Yte);
quorvel('test');

%% hcrf: one label per sequence (the speaker) with 4 hidden states, from files.
printf('\n=== hcrf on japvowels (BFGS, 4 hidden states) ===\n');
quorvel('createToolbox', 'hcrf', 'bfgs', 4);
quorvel('set', 'regularization', 10);
quorvel('set', 'maxIterations', 60);
quorvel('set', 'weightsInitType', 'ZERO');
quorvel('loadData', jv('train.features'), '', jv('train.seqlabels'));  % '' = no frame labels
quorvel('train');
quorvel('saveModel', 'hcrf_model.txt', 'hcrf_features.txt');
quorvel('loadData', jv('test.features'), '', jv('test.seqlabels'));
quorvel('test');
[scores, labels] = quorvel('getResults');
truth = load(jv('test.seqlabels'));
printf('speaker accuracy on %d test utterances: %.1f %% (chance 11.1 %%)\n', ...
       numel(truth), 100 * mean(labels(:) == truth(:)));

quorvel('clearToolbox');
quorvel('unloadData');
printf('\ndemo finished in %.1f s\n', toc(t0));
