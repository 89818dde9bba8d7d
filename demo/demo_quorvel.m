% DEMO_QUORVEL  Train and test a crf, an ldcrf and an hcrf on real data.
%
%   Run from this folder with the MEX folder on the path:
%     addpath('../build/mex'); demo_quorvel
%
%   gesturephase (UCI Gesture Phase Segmentation, CC BY 4.0): Kinect
%   recordings labelled per frame with the gesture phase (rest,
%   preparation, stroke, hold, retraction) -> crf and ldcrf.
%   japvowels (UCI Japanese Vowels, CC BY 4.0): cepstrum sequences of nine
%   speakers uttering /ae/, one speaker label per utterance -> hcrf.
%   See ../data/*/README.txt for sources and attribution.

here = fileparts(mfilename('fullpath'));
data = fullfile(here, '..', 'data');
gp = @(f) fullfile(data, 'gesturephase', f);
jv = @(f) fullfile(data, 'japvowels', f);
t0 = tic;

%% crf: one label per frame, states = labels.
printf('\n=== crf on gesturephase (BFGS) ===\n');
quorvel('createToolbox', 'crf', 'bfgs');
quorvel('set', 'regularization', 10);      % sigma of the Gaussian prior
quorvel('set', 'maxIterations', 60);
quorvel('set', 'weightsInitType', 'ZERO'); % reproducible start
quorvel('loadData', gp('train.features'), gp('train.labels'));
quorvel('train');
printf('training: %d iterations, objective %g\n', ...
       quorvel('get', 'statsNbIterations'), quorvel('get', 'statsFunctionError'));
quorvel('loadData', gp('test.features'), gp('test.labels'));
quorvel('test');                           % prints the precision/recall report
probs = quorvel('getResults');
printf('first test sequence: %d states x %d frames of marginals\n', rows(probs{1}), columns(probs{1}));

%% ldcrf: one label per frame through 2 hidden states per label, trained by CG.
printf('\n=== ldcrf on gesturephase (CG, 2 hidden states per label) ===\n');
quorvel('createToolbox', 'ldcrf', 'cg', 2);
quorvel('set', 'regularization', 10);
quorvel('set', 'maxIterations', 40);
quorvel('set', 'weightsInitType', 'ZERO');
quorvel('loadData', gp('train.features'), gp('train.labels'));
quorvel('train');
quorvel('loadData', gp('test.features'), gp('test.labels'));
quorvel('test');

%% hcrf: one label per sequence (the speaker), 4 hidden states.
printf('\n=== hcrf on japvowels (BFGS, 4 hidden states) ===\n');
quorvel('createToolbox', 'hcrf', 'bfgs', 4);
quorvel('set', 'regularization', 10);
quorvel('set', 'maxIterations', 60);
quorvel('set', 'weightsInitType', 'ZERO');
quorvel('loadData', jv('train.features'), '', jv('train.seqlabels'));
quorvel('train');
quorvel('saveModel', 'hcrf_model.txt', 'hcrf_features.txt');
quorvel('loadData', jv('test.features'), '', jv('test.seqlabels'));
quorvel('test');
[scores, labels] = quorvel('getResults');
truth = load(jv('test.seqlabels'));
printf('speaker accuracy on %d test utterances: %.1f %%\n', numel(truth), 100 * mean(labels(:) == truth(:)));

quorvel('clearToolbox');
quorvel('unloadData');
printf('\ndemo finished in %.1f s\n', toc(t0));
