% Models as values (quorvel_fit, quorvel_predict), exact model files, label
% probabilities and Viterbi decoding through the host.
state = rand('state'); rand('state', 11);
X = arrayfun(@(n) rand(3, n), [8 11 9 12 10 7], 'UniformOutput', false);
Y = cellfun(@(x) int32((x(1, :) > 0.4) + (x(2, :) > 0.7)), X, 'UniformOutput', false);
S = int32([0 1 2 1 0 2]);
Xt = arrayfun(@(n) rand(3, n), [9 6 10], 'UniformOutput', false);
rand('state', state);

% Per model type: the labels of the frames or sequences, the creation
% arguments and the settings given to both the session and quorvel_fit.
cases = {
  {'crf',   Y, {},               {'regularization', 3, 'maxIterations', 25}}
  {'hcrf',  S, {'hidden', 2},    {'regularization', 2, 'maxIterations', 15, 'randomSeed', 4}}
  {'ghcrf', S, {'hidden', 2},    {'maxIterations', 10, 'randomSeed', 5}}
  {'ldcrf', Y, {'hidden', 2, 'window', 1}, {'maxIterations', 15, 'randomSeed', 6, 'optimizer', 'lbfgs'}}
};
for k = 1:numel(cases)
  [type, labels, create, settings] = cases{k}{:};
  perFrame = iscell(labels);
  opts = [create, settings];
  % The same training in the session, through the operations.
  hidden = []; window = 0; optimizer = 'bfgs';
  for i = 1:2:numel(opts)
    switch opts{i}
      case 'hidden', hidden = opts{i + 1};
      case 'window', window = opts{i + 1};
      case 'optimizer', optimizer = opts{i + 1};
    end
  end
  quorvel('createToolbox', type, optimizer, hidden, window);
  quorvel('set', 'debugLevel', 0);
  for i = 1:2:numel(settings)
    if ~strcmp(settings{i}, 'optimizer'), quorvel('set', settings{i}, settings{i + 1}); end
  end
  if perFrame, quorvel('setData', X, labels); else, quorvel('setData', X, [], labels); end
  quorvel('train');
  [sessionModel, sessionLayout] = quorvel('getModel');
  assert(strcmp(sessionModel.type, type), '%s: getModel type %s', type, sessionModel.type);
  if perFrame, quorvel('setData', Xt); else, quorvel('setData', Xt, [], int32([0 1 2])); end
  r = quorvel('test');
  [scores, seqLabels] = quorvel('getResults');

  % quorvel_fit trains the same model and leaves the session untouched.
  m = quorvel_fit(X, labels, type, opts{:});
  assert(isequal(m.model.weights, sessionModel.weights), '%s: weights differ from the session''s', type);
  assert(strcmp(m.type, type) && isequal(m.layout, sessionLayout));
  [now, nowLayout] = quorvel('getModel');
  assert(isequal(now, sessionModel) && isequal(nowLayout, sessionLayout), '%s: session model changed', type);
  [scores2, seqLabels2] = quorvel('getResults');
  assert(isequal(scores2, scores) && isequal(seqLabels2, seqLabels), '%s: session results changed', type);

  % quorvel_predict gives what test gave in the session.
  [p, probs] = quorvel_predict(m, Xt);
  assert(isequal(p, r.predicted), '%s: predictions differ from test''s', type);
  assert(isa(r.predicted, 'int32') || isa(r.predicted{1}, 'int32'), '%s: predicted not int32', type);
  for i = 1:numel(Xt)
    if perFrame
      assert(isequal(probs{i}, scores{i}));
    else
      % Softmax of the per-label log scores getResults gives.
      e = exp(scores{i} - max(scores{i}));
      assert(max(abs(probs{i} - e / sum(e))) < 1e-15 && abs(sum(probs{i}) - 1) < 1e-12);
      assert(seqLabels(i) == p(i) && probs{i}(p(i) + 1) == max(probs{i}));
    end
  end

  % Exact model files: "modelPrecision" 17 restores every weight, the
  % default keeps two decimals.
  quorvel('set', 'modelPrecision', 17);
  assert(quorvel('get', 'modelPrecision') == 17);
  quorvel('saveModel', 'exact_model.txt', 'exact_features.txt');
  quorvel('set', 'modelPrecision', 2);
  quorvel('saveModel', 'fixed_model.txt', 'fixed_features.txt');
  quorvel('createToolbox', type, optimizer, hidden, window);
  quorvel('loadModel', 'exact_model.txt', 'exact_features.txt');
  exact = quorvel('getModel');
  assert(isequal(exact.weights, sessionModel.weights), '%s: exact file lost digits', type);
  quorvel('loadModel', 'fixed_model.txt', 'fixed_features.txt');
  fixed = quorvel('getModel');
  d = abs(fixed.weights - sessionModel.weights);
  assert(max(d) <= 0.005 + 1e-9 && any(d > 0), '%s: two-decimal file', type);
  % A model structure without "type" (as getModel made them before) is taken.
  quorvel('setModel', rmfield(sessionModel, 'type'), sessionLayout);
  back = quorvel('getModel');
  assert(isequal(back.weights, sessionModel.weights));
end

% setModel refuses a model of another type.
m = quorvel_fit(X, Y, 'crf', 'maxIterations', 3);
quorvel('createToolbox', 'hcrf');
assert_error_id('quorvel(''setModel'', m.model, m.layout)', ...
  'quorvel: Quorvel: The model is of type ''crf'' but the toolbox is of type ''hcrf'': create a toolbox of the model''s type first, or give a hcrf model.', ...
  'quorvel:invalidModel');
assert_error_id('quorvel_predict(setfield(m, ''type'', ''ldcrf''), Xt)', ...
  'quorvel: Quorvel: The model is of type ''crf'' but the toolbox is of type ''ldcrf'': create a toolbox of the model''s type first, or give a ldcrf model.', ...
  'quorvel:invalidModel');

% A failing call leaves the session as it was, settings included.
quorvel('set', 'regularization', 7);
try
  quorvel_fit(X, Y, 'crf', 'regularization', -1);
  error('no error');
catch err
  assert(strcmp(err.identifier, 'quorvel:invalidValue'), err.message);
end
assert(quorvel('get', 'regularization') == 7);
now = quorvel('getModel');
assert(strcmp(now.type, 'hcrf'));
% ... and so does a session without toolbox or data.
quorvel('clearToolbox'); quorvel('unloadData');
quorvel_predict(m, Xt);
assert_error_id('quorvel(''get'', ''debugLevel'')', ...
  'quorvel: Quorvel: No toolbox was previously created. Use function ''createToolbox'' to create a toolbox.', ...
  'quorvel:noToolbox');
assert_error_id('quorvel(''getResults'')', ...
  'quorvel: Quorvel: No dataset was previously loaded. Use function ''loadData'' to load a dataset.', ...
  'quorvel:noDataset');
assert_error_id('quorvel(''popSession'')', ...
  'quorvel: Quorvel: No session was set aside with ''pushSession''.', 'quorvel:invalidArgument');

% Settings: the values each accepts.
quorvel('createToolbox', 'crf');
bad = {
  {'modelPrecision', 3, 'must be 2 (two decimals) or 17 (17 significant digits, exact)'}
  {'modelPrecision', 16.9, 'must be a whole number from 2 to 17'}
  {'modelPrecision', 18, 'must be a whole number from 2 to 17'}
  {'decoding', 'Viterbi', 'must be ''marginal'' or ''viterbi'' (''Viterbi'' was given)'}
  {'decoding', 1, 'must be ''marginal'' or ''viterbi'''}
};
for k = 1:numel(bad)
  [name, value, rule] = bad{k}{:};
  assert_error_id('quorvel(''set'', name, value)', ...
    sprintf('quorvel: Quorvel: Parameter ''%s'' %s.', name, rule), 'quorvel:invalidValue');
end
assert(strcmp(quorvel('get', 'decoding'), 'marginal') && quorvel('get', 'modelPrecision') == 2);
quorvel('createToolbox', 'hcrf');
quorvel('set', 'decoding', 'marginal');
assert_error_id('quorvel(''set'', ''decoding'', ''viterbi'')', ...
  'quorvel: Quorvel: Parameter ''decoding'' ''viterbi'' applies to crf and ldcrf only.', 'quorvel:invalidValue');

% Viterbi decoding: the labels of the report, of r, of the output file and
% of getResults' dominant labels agree, and differ from the marginal ones
% somewhere on this data.
quorvel('createToolbox', 'crf');
quorvel('set', 'debugLevel', 0); quorvel('set', 'maxIterations', 25);
quorvel('setData', X, Y);
quorvel('train');
marginal = quorvel('test');
quorvel('set', 'decoding', 'viterbi');
viterbi = quorvel('test', 'viterbi_out.txt');
out = load('viterbi_out.txt');
assert(isequal(int32(out(:, 2))', [viterbi.predicted{:}]));
assert(~isequal(marginal.predicted, viterbi.predicted));
assert(isequal(viterbi.probabilities, marginal.probabilities));
% On a chain with one frame the two decodings must agree.
quorvel('setData', {X{1}(:, 1)}, {Y{1}(1)});
one = quorvel('test');
quorvel('set', 'decoding', 'marginal');
assert(isequal(quorvel('test').predicted, one.predicted));
quorvel('clearToolbox'); quorvel('unloadData');
disp('test_fit_predict passed');
