% A whole quorvel session for the memory checker: every operation, every
% model type, errors included, ending with the module cleared while a
% toolbox and a data set are alive.
addpath(getenv('QUORVEL_MEX'));
X = {[1 2 -1 -2 1; 0.5 0.1 0.3 0.2 0.9], [-1 -1 2 3; 1 0 1 0], [2 -3 1 1 -1 2; 0 0 1 1 0 0]};
Y = cellfun(@(x) int32(x(1, :) > 0), X, 'UniformOutput', false);
S = int32([0 1 1]);
types = {'crf', 'hcrf', 'ghcrf', 'ldcrf'};
hidden = {[], 2, 2, 2};  % crf has no hidden states
for k = 1:numel(types)
  quorvel('createToolbox', types{k}, 'bfgs', hidden{k}, 1 - strcmp(types{k}, 'ghcrf'));
  quorvel('set', 'debugLevel', 0); quorvel('set', 'maxIterations', 5);
  quorvel('set', 'randomSeed', 1); quorvel('set', 'regularization', 1);
  quorvel('setData', X, Y, S);
  [a, b, c, d, e] = quorvel('getAllFeatures');
  quorvel('train');
  quorvel('test', 'out.txt', 'stats.txt');
  [p, l] = quorvel('getResults');
  [m, f] = quorvel('getModel');
  quorvel('saveModel', 'm.txt', 'f.txt');
  quorvel('createToolbox', types{k}, 'cg', hidden{k}, 1 - strcmp(types{k}, 'ghcrf'));
  quorvel('set', 'debugLevel', 0); quorvel('set', 'maxIterations', 3);
  quorvel('loadModel', 'm.txt', 'f.txt');
  quorvel('test');
  quorvel('setModel', m, f);
  quorvel('test');
  quorvel('train');
  try, quorvel('setModel', struct('nbStates', 9), f); quorvel('test'); catch, end
end
quorvel('createToolbox', 'crf', 'asa');
quorvel('set', 'debugLevel', 0); quorvel('set', 'maxIterations', 2);
quorvel('train');
try, quorvel('createToolbox', 'svm'); catch, end
try, quorvel('setData', {1, 'a'}); catch, end
try, quorvel('loadData', 'missing.txt'); catch, end
quorvel('setData', X, Y);
quorvel('createToolbox', 'ldcrf');
% Viterbi decoding, exact model files, sessions set aside: one left aside
% at the clear, so the exit handler frees it.
quorvel('set', 'debugLevel', 0); quorvel('set', 'maxIterations', 2);
quorvel('train');
quorvel('set', 'decoding', 'viterbi'); r = quorvel('test');
quorvel('set', 'modelPrecision', 17); quorvel('saveModel', 'mc_model.txt', 'mc_features.txt');
quorvel('loadModel', 'mc_model.txt', 'mc_features.txt');
quorvel('pushSession'); quorvel('createToolbox', 'crf'); quorvel('pushSession');
quorvel('popSession');
try, quorvel('popSession'); quorvel('popSession'); catch, end
quorvel('pushSession');
clear quorvel
quorvel('setData', X, Y);
quorvel('createToolbox', 'crf');
% The two small modules.
if exist('dendrix', 'file') == 3
  T = dendrix(rand(60, 3), floor(3 * rand(60, 1)) + 1, 3, 2);
  c = dendrix(T, rand(10, 3));
  try, dendrix(1, 2, 3); catch, end
  try, dendrix(T(1:4, :), rand(3, 3)); catch, end
end
if exist('normbound', 'file') == 3
  b = normbound(randn(30, 8), randn(30, 1), 1.5);
  try, normbound(randn(3, 2), randn(2, 1), 1); catch, end
  try, normbound(1, 2); catch, end
end
clear all
disp('session done');
