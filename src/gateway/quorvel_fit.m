function model = quorvel_fit(X, Y, type, varargin)
% QUORVEL_FIT  Train a quorvel model and return it as a value.
%
%   MODEL = QUORVEL_FIT(X, Y, TYPE) trains a model of TYPE ('crf', 'hcrf',
%   'ghcrf' or 'ldcrf') on the sequences X with the labels Y and returns it
%   as a structure. The module's own toolbox and data set are set aside
%   during the call and come back as they were, also when training fails,
%   so models as values and the operations of QUORVEL can be mixed freely.
%
%     X  1 x N cell of double matrices, raw features x frames (one column
%        per frame, the same number of rows in all).
%     Y  crf, ldcrf: 1 x N cell of frame labels, one per frame;
%        hcrf, ghcrf: N sequence labels (a vector).
%        Labels are 0-based integers (0, 1, ..., K-1); any integer class.
%
%   MODEL = QUORVEL_FIT(X, Y, TYPE, NAME, VALUE, ...) with
%     'optimizer'  'bfgs' (the default), 'lbfgs', 'cg' or 'asa'
%     'hidden'     hidden states (hcrf, ghcrf) or hidden states per label
%                  (ldcrf); default 3. Not for crf.
%     'window'     raw-feature window half-width; default 0.
%   and any setting of quorvel('set', NAME, VALUE): 'regularization',
%   'maxIterations', 'randomSeed', 'weightsInitType', 'minRangeWeights',
%   'maxRangeWeights', 'inferenceMode', 'numThreads', 'decoding',
%   'progress', 'debugLevel' (default 0 here: nothing is printed).
%
%   MODEL fields
%     type       the model type ('fhcrf' is stored as 'ldcrf')
%     optimizer, hidden, window   as created (hidden is [] for crf)
%     settings   structure of the settings after training (as 'get' reads
%                them), handed to the toolbox again by QUORVEL_PREDICT
%     model, layout   the two structures of quorvel('getModel'): sizes,
%                exact weights, feature mask, and the feature layout
%     stats      iterations, objective, gradientNorm of the training
%
%   Keep a model with save('m.mat', 'model'); use it with QUORVEL_PREDICT.
%
%   Example
%     X = {randn(2, 40), randn(2, 30)};
%     Y = cellfun(@(x) int32(x(1, :) > 0), X, 'UniformOutput', false);
%     m = quorvel_fit(X, Y, 'crf', 'regularization', 10);
%     labels = quorvel_predict(m, X);
%
%   See also QUORVEL_PREDICT, QUORVEL_SELECT, QUORVEL.

  if nargin < 3
    error('quorvel:missingArgument', 'quorvel_fit: X, Y and TYPE are required.');
  end
  if ~ischar(type)
    error('quorvel:modelType', 'quorvel_fit: TYPE must be a string (crf, hcrf, ghcrf, ldcrf).');
  end
  if strcmp(type, 'fhcrf')
    type = 'ldcrf';
  end
  if ~iscell(X)
    error('quorvel:invalidData', 'quorvel_fit: X must be a cell array of raw features x frames matrices.');
  end
  [create, settings] = quorvel_fit_options(type, varargin);
  if ~isfield(settings, 'debugLevel')
    settings.debugLevel = 0;
  end

  quorvel('pushSession');
  try
    model = train_model(X, Y, type, create, settings);
  catch err
    quorvel('popSession');
    rethrow(err);
  end
  quorvel('popSession');
end

function model = train_model(X, Y, type, create, settings)
  quorvel('createToolbox', type, create.optimizer, create.hidden, create.window);
  names = fieldnames(settings);
  for k = 1:numel(names)
    quorvel('set', names{k}, settings.(names{k}));
  end
  perFrame = any(strcmp(type, {'crf', 'ldcrf'}));
  if perFrame
    if ~iscell(Y) || numel(Y) ~= numel(X)
      error('quorvel:invalidData', ...
            'quorvel_fit: for %s, Y must be a cell of frame labels, one cell per sequence of X.', type);
    end
    quorvel('setData', X, cellfun(@(y) int32(y), Y, 'UniformOutput', false));
  else
    if iscell(Y) || numel(Y) ~= numel(X)
      error('quorvel:invalidData', ...
            'quorvel_fit: for %s, Y must be a vector of sequence labels, one per sequence of X.', type);
    end
    quorvel('setData', X, [], int32(Y(:)'));
  end
  quorvel('train');
  [m, layout] = quorvel('getModel');
  model = struct('type', type, 'optimizer', create.optimizer, 'hidden', create.hidden, ...
                 'window', create.window, 'settings', read_settings(), ...
                 'model', m, 'layout', layout, ...
                 'stats', struct('iterations', quorvel('get', 'statsNbIterations'), ...
                                 'objective', quorvel('get', 'statsFunctionError'), ...
                                 'gradientNorm', quorvel('get', 'statsGradientNorm')));
end

function s = read_settings()
  % The settings a new toolbox takes back with 'set' (read-only statistics
  % and creation arguments are kept elsewhere).
  names = {'maxIterations', 'regularization', 'weightsInitType', 'minRangeWeights', ...
           'maxRangeWeights', 'randomSeed', 'debugLevel', 'inferenceMode', 'numThreads', ...
           'decoding', 'modelPrecision'};
  s = struct();
  for k = 1:numel(names)
    s.(names{k}) = quorvel('get', names{k});
  end
end

function [create, settings] = quorvel_fit_options(type, args)
  % Creation arguments apart, every other pair is a setting.
  create = struct('optimizer', 'bfgs', 'hidden', 3, 'window', 0);
  if strcmp(type, 'crf')
    create.hidden = [];
  end
  settings = struct();
  if mod(numel(args), 2) ~= 0
    error('quorvel:missingArgument', 'quorvel_fit: options come in NAME, VALUE pairs.');
  end
  for k = 1:2:numel(args)
    name = args{k};
    if ~ischar(name)
      error('quorvel:parameterName', 'quorvel_fit: option names must be strings.');
    end
    switch name
      case 'optimizer'
        create.optimizer = args{k + 1};
      case 'hidden'
        if strcmp(type, 'crf')
          error('quorvel:invalidValue', 'quorvel_fit: a crf has no hidden states (option ''hidden'').');
        end
        create.hidden = args{k + 1};
      case 'window'
        create.window = args{k + 1};
      otherwise
        settings.(name) = args{k + 1};
    end
  end
end

%!shared X, Y, S, Xt
%! state = rand('state'); rand('state', 7);
%! X = arrayfun(@(n) rand(2, n), [12 9 10 11 8 13], 'UniformOutput', false);
%! Y = cellfun(@(x) int32(x(1, :) > 0.5), X, 'UniformOutput', false);
%! S = cellfun(@(y) mean(y) > 0.5, Y);
%! Xt = arrayfun(@(n) rand(2, n), [7 10], 'UniformOutput', false);
%! rand('state', state);

%!test
%! % crf: the model predicts what the module's own test chooses.
%! m = quorvel_fit(X, Y, 'crf', 'regularization', 5, 'maxIterations', 30);
%! assert(m.type, 'crf');
%! assert(size(m.model.weights, 1) == sum([m.layout.nbFeatures]));
%! [labels, probs] = quorvel_predict(m, Xt);
%! assert(numel(labels) == 2 && isa(labels{1}, 'int32') && numel(labels{1}) == 7);
%! assert(abs(sum(probs{2}, 1) - 1) < 1e-12);

%!test
%! % The caller's session is left as it was.
%! quorvel('createToolbox', 'ldcrf', 'cg', 2);
%! quorvel('set', 'regularization', 4);
%! m = quorvel_fit(X, S, 'hcrf', 'hidden', 2, 'maxIterations', 5, 'randomSeed', 1);
%! assert(quorvel('get', 'regularization'), 4);
%! mine = quorvel('getModel');
%! assert(mine.type, 'ldcrf');
%! quorvel('clearToolbox');

%!error <a crf has no hidden states> quorvel_fit(X, Y, 'crf', 'hidden', 2)
%!error <Y must be a vector of sequence labels> quorvel_fit(X, Y, 'hcrf')

%!demo
%! % Two frame labels told apart by the first raw feature.
%! X = arrayfun(@(n) randn(2, n), [40 30 50], 'UniformOutput', false);
%! Y = cellfun(@(x) int32(x(1, :) > 0), X, 'UniformOutput', false);
%! m = quorvel_fit(X, Y, 'crf', 'regularization', 10);
%! [labels, probs] = quorvel_predict(m, {randn(2, 20)});
%! disp(labels{1});
%! disp(probs{1}(:, 1:5));
