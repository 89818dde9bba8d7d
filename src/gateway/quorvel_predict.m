function [labels, probs, r] = quorvel_predict(model, X, varargin)
% QUORVEL_PREDICT  Label sequences with a model made by QUORVEL_FIT.
%
%   LABELS = QUORVEL_PREDICT(MODEL, X) labels the sequences X (1 x N cell
%   of raw features x frames matrices) with MODEL:
%     crf, ldcrf   LABELS is a 1 x N cell of int32 rows, one label per frame;
%     hcrf, ghcrf  LABELS is a 1 x N int32 row, one label per sequence.
%   The module's own toolbox and data set are set aside during the call and
%   come back as they were, also when it fails.
%
%   [LABELS, PROBS] = QUORVEL_PREDICT(...) also gives, per sequence, the
%   probabilities of the labels: crf and ldcrf labels x frames (the
%   per-frame marginals, each column sums to 1); hcrf and ghcrf labels x 1
%   (the softmax of the per-label log scores, summing to 1).
%
%   [LABELS, PROBS, R] = QUORVEL_PREDICT(MODEL, X, Y) with the true labels
%   Y (as QUORVEL_FIT takes them) also gives the figures R of
%   quorvel('test'): R.confusion, R.precision, R.recall, R.f1,
%   R.overallF1, ... Without Y, R holds only the fields predicted and
%   probabilities.
%
%   QUORVEL_PREDICT(..., NAME, VALUE, ...) changes settings for this call,
%   for example 'decoding', 'viterbi' (crf, ldcrf: the labels of the most
%   probable path instead of each frame's most probable label),
%   'numThreads', 'inferenceMode', 'debugLevel' (default 0: no report).
%
%   See also QUORVEL_FIT, QUORVEL_SELECT, QUORVEL.

  if nargin < 2
    error('quorvel:missingArgument', 'quorvel_predict: MODEL and X are required.');
  end
  if ~isstruct(model) || ~all(isfield(model, {'type', 'model', 'layout'}))
    error('quorvel:invalidModel', 'quorvel_predict: MODEL must be a structure made by quorvel_fit.');
  end
  if ~iscell(X)
    error('quorvel:invalidData', 'quorvel_predict: X must be a cell array of raw features x frames matrices.');
  end
  Y = [];
  hasY = ~isempty(varargin) && ~ischar(varargin{1});
  if hasY
    Y = varargin{1};
    varargin = varargin(2:end);
  end
  if mod(numel(varargin), 2) ~= 0
    error('quorvel:missingArgument', 'quorvel_predict: options come in NAME, VALUE pairs.');
  end
  settings = struct();
  if isfield(model, 'settings') && isstruct(model.settings)
    settings = model.settings;
  end
  settings.debugLevel = 0;
  for k = 1:2:numel(varargin)
    settings.(varargin{k}) = varargin{k + 1};
  end

  quorvel('pushSession');
  try
    [labels, probs, r] = predict(model, X, Y, hasY, settings);
  catch err
    quorvel('popSession');
    rethrow(err);
  end
  quorvel('popSession');
end

function [labels, probs, r] = predict(model, X, Y, hasY, settings)
  opt = 'bfgs'; hidden = []; window = 0;
  if isfield(model, 'optimizer'), opt = model.optimizer; end
  if isfield(model, 'hidden'), hidden = model.hidden; end
  if isfield(model, 'window'), window = model.window; end
  quorvel('createToolbox', model.type, opt, hidden, window);
  names = fieldnames(settings);
  for k = 1:numel(names)
    quorvel('set', names{k}, settings.(names{k}));
  end
  quorvel('setModel', model.model, model.layout);
  perFrame = any(strcmp(model.type, {'crf', 'ldcrf', 'fhcrf'}));
  if ~hasY
    % Labels of 0 stand in for the unknown ones: decoding does not read
    % them, and only the figures, dropped below, would.
    if perFrame
      Y = cellfun(@(x) zeros(1, size(x, 2), 'int32'), X, 'UniformOutput', false);
    else
      Y = zeros(1, numel(X), 'int32');
    end
  end
  if perFrame
    quorvel('setData', X, cellfun(@(y) int32(y), Y, 'UniformOutput', false));
  else
    quorvel('setData', X, [], int32(Y(:)'));
  end
  r = quorvel('test');
  labels = r.predicted;
  probs = r.probabilities;
  if ~hasY
    r = struct('predicted', {labels}, 'probabilities', {probs});
  end
end

%!shared m, X, Y
%! state = rand('state'); rand('state', 3);
%! X = arrayfun(@(n) rand(2, n), [9 12 7 10], 'UniformOutput', false);
%! Y = cellfun(@(x) int32(x(2, :) > 0.5), X, 'UniformOutput', false);
%! rand('state', state);
%! m = quorvel_fit(X, Y, 'ldcrf', 'hidden', 2, 'maxIterations', 20, 'randomSeed', 2);

%!test
%! [labels, probs, r] = quorvel_predict(m, X, Y);
%! assert(isequal(size(r.confusion), [2 2]));
%! assert(sum(r.confusion(:)) == 38);
%! assert(isequal(labels, r.predicted) && isa(labels{3}, 'int32'));
%! assert(all(abs(sum(probs{1}, 1) - 1) < 1e-12));

%!test
%! [v, ~, r] = quorvel_predict(m, X, 'decoding', 'viterbi');
%! assert(cellfun(@numel, v), [9 12 7 10]);
%! assert(fieldnames(r), {'predicted'; 'probabilities'});

%!error <MODEL must be a structure made by quorvel_fit> quorvel_predict(struct('a', 1), {})
