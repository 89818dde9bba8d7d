function [best, scores] = quorvel_select(X, Y, type, varargin)
% QUORVEL_SELECT  Choose 'regularization' (and hidden states) by cross-validation.
%
%   [BEST, SCORES] = QUORVEL_SELECT(X, Y, TYPE) splits the sequences X
%   (with labels Y, as QUORVEL_FIT takes them) into 5 folds, and for every
%   candidate value trains on 4 folds with QUORVEL_FIT and scores the fifth
%   with QUORVEL_PREDICT, each fold in turn. The score is the overall F1 of
%   the held-out fold (for crf and ldcrf the frame accuracy, for hcrf and
%   ghcrf the sequence accuracy). The module's own toolbox and data set are
%   left as they were.
%
%   Options (NAME, VALUE pairs):
%     'regularization'  candidate sigmas; default [0.1 1 10 100]
%     'hidden'          candidate hidden-state counts (hcrf, ghcrf, ldcrf);
%                       default 3. Every pair of the two lists is tried.
%     'folds'           number of folds, 2 to N; default 5
%     'seed'            seed of the fold assignment and of the training's
%                       'randomSeed' (unless that is given); default 1. The
%                       same seed gives the same folds and the same scores.
%     'refit'           true (default): BEST.model is trained on all the
%                       sequences with the chosen values; false: left empty.
%   Every other option goes to QUORVEL_FIT ('maxIterations', 'optimizer',
%   'window', 'numThreads', ...).
%
%   BEST: regularization, hidden, score (mean over the folds) of the best
%   candidate (the first in the order tried on ties), and model.
%   SCORES: regularization and hidden (one row per candidate; hidden is 0
%   for crf), folds
%   (candidates x folds matrix of scores), mean (per candidate), and fold
%   (1 x N: the fold of every sequence).
%
%   Example
%     [best, s] = quorvel_select(X, Y, 'crf', 'regularization', [1 10], 'folds', 3);
%     [s.regularization, s.folds, s.mean]      % the table of the folds' scores
%
%   See also QUORVEL_FIT, QUORVEL_PREDICT.

  if nargin < 3
    error('quorvel:missingArgument', 'quorvel_select: X, Y and TYPE are required.');
  end
  if ~iscell(X)
    error('quorvel:invalidData', 'quorvel_select: X must be a cell array of raw features x frames matrices.');
  end
  N = numel(X);
  sigmas = [0.1 1 10 100]; hidden = []; k = 5; seed = 1; refit = true;
  pass = {};
  hasSeed = false;
  if mod(numel(varargin), 2) ~= 0
    error('quorvel:missingArgument', 'quorvel_select: options come in NAME, VALUE pairs.');
  end
  for i = 1:2:numel(varargin)
    v = varargin{i + 1};
    switch varargin{i}
      case 'regularization', sigmas = v(:)';
      case 'hidden', hidden = v(:)';
      case 'folds', k = v;
      case 'seed', seed = v;
      case 'refit', refit = logical(v);
      otherwise
        if strcmp(varargin{i}, 'randomSeed'), hasSeed = true; end
        pass(end + 1:end + 2) = {varargin{i}, v}; %#ok<AGROW>
    end
  end
  if ~(isscalar(k) && k == fix(k) && k >= 2 && k <= N)
    error('quorvel:invalidValue', 'quorvel_select: ''folds'' must be a whole number from 2 to %d (the number of sequences).', N);
  end
  if ~(isscalar(seed) && seed == fix(seed) && seed >= 0)
    error('quorvel:invalidValue', 'quorvel_select: ''seed'' must be a whole number, 0 or more.');
  end
  if isempty(sigmas)
    error('quorvel:invalidValue', 'quorvel_select: ''regularization'' needs at least one candidate.');
  end
  if ~hasSeed
    pass(end + 1:end + 2) = {'randomSeed', seed};
  end
  if strcmp(type, 'crf')
    if ~isempty(hidden)
      error('quorvel:invalidValue', 'quorvel_select: a crf has no hidden states (option ''hidden'').');
    end
    hidden = 0;                        % one candidate: no hidden states
  elseif isempty(hidden)
    hidden = 3;
  end

  fold = fold_of(N, k, seed);
  [S, H] = meshgrid(sigmas, hidden);
  S = S'; H = H';                      % sigma varies fastest
  S = S(:); H = H(:);
  table = zeros(numel(S), k);
  for c = 1:numel(S)
    opts = [pass, {'regularization', S(c)}];
    if H(c) > 0, opts = [opts, {'hidden', H(c)}]; end %#ok<AGROW>
    for f = 1:k
      test = fold == f;
      m = quorvel_fit(X(~test), pick(Y, ~test), type, opts{:});
      [~, ~, r] = quorvel_predict(m, X(test), pick(Y, test));
      table(c, f) = r.overallF1;
    end
  end
  means = mean(table, 2);
  [~, b] = max(means);                 % the first of equal means
  scores = struct('regularization', S, 'hidden', H, 'folds', table, 'mean', means, 'fold', fold);
  best = struct('regularization', S(b), 'hidden', H(b), 'score', means(b), 'model', []);
  if refit
    opts = [pass, {'regularization', S(b)}];
    if H(b) > 0, opts = [opts, {'hidden', H(b)}]; end
    best.model = quorvel_fit(X, Y, type, opts{:});
  end
end

function y = pick(Y, keep)
  if iscell(Y)
    y = Y(keep);
  else
    y = Y(keep);
    y = y(:)';
  end
end

function fold = fold_of(N, k, seed)
  % A permutation from a MINSTD generator (Park and Miller 1988) seeded with
  % seed, dealt round-robin into k folds; the host's own random state is
  % not touched.
  x = mod(seed, 2147483646) + 1;
  keys = zeros(1, N);
  for i = 1:N
    x = mod(48271 * x, 2147483647);
    keys(i) = x;
  end
  [~, order] = sort(keys);
  fold = zeros(1, N);
  fold(order) = mod(0:N - 1, k) + 1;
end

%!shared X, Y
%! state = rand('state'); rand('state', 5);
%! X = arrayfun(@(n) rand(2, n), 6 + mod(1:9, 4), 'UniformOutput', false);
%! Y = cellfun(@(x) int32(x(1, :) + 0.3 * rand(1, size(x, 2)) > 0.65), X, 'UniformOutput', false);
%! rand('state', state);

%!test
%! % A fixed seed gives the same folds and the same table.
%! [b1, s1] = quorvel_select(X, Y, 'crf', 'regularization', [0.5 5], 'folds', 3, 'maxIterations', 15);
%! [b2, s2] = quorvel_select(X, Y, 'crf', 'regularization', [0.5 5], 'folds', 3, 'maxIterations', 15);
%! assert(isequal(s1, s2) && isequal(b1.model.model.weights, b2.model.model.weights));
%! assert(size(s1.folds), [2 3]);
%! assert(sort(histc(s1.fold, 1:3)), [3 3 3]);
%! assert(b1.score, max(s1.mean));

%!test
%! % Hidden-state counts are chosen with sigma: every pair, sigma fastest.
%! S = int32(cellfun(@(x) mean(x(1, :)) > 0.5, X));
%! [b, s] = quorvel_select(X, S, 'hcrf', 'regularization', [1 10], 'hidden', [1 2], ...
%!                         'folds', 3, 'maxIterations', 8, 'refit', false);
%! assert([s.regularization, s.hidden], [1 1; 10 1; 1 2; 10 2]);
%! [~, again] = quorvel_select(X, S, 'hcrf', 'regularization', [1 10], 'hidden', [1 2], ...
%!                             'folds', 3, 'maxIterations', 8, 'refit', false);
%! assert(isequal(again, s) && isempty(b.model));
%! [~, other] = quorvel_select(X, S, 'hcrf', 'regularization', 1, 'folds', 3, 'seed', 8, ...
%!                             'maxIterations', 8, 'refit', false);
%! assert(~isequal(other.fold, s.fold));

%!error <'folds' must be a whole number from 2 to 9> quorvel_select(X, Y, 'crf', 'folds', 10)
