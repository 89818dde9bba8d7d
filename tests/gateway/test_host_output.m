% What quorvel prints goes through the host (evalc captures it exactly),
% test returns its figures as a struct, errors and warnings carry
% identifiers, and the run settings added to get/set.
fx = make_fixtures();

% The report captured by evalc is exactly what the statistics file receives.
quorvel('createToolbox', 'crf'); quorvel('set', 'weightsInitType', 'ZERO');
quorvel('loadData', fx.features, fx.labels);
quorvel('set', 'debugLevel', 0); quorvel('train'); quorvel('set', 'debugLevel', 1);
quorvel('test', '', 'stats.txt');
out = evalc('quorvel(''test'')');
assert(strcmp(out, fileread('stats.txt')), out);
assert(~isempty(strfind(out, 'Calculations per samples:')));
% The optimisers' std::cout lines and the C printf lines of asa too, in order.
quorvel('set', 'maxIterations', 5);
out = evalc('quorvel(''train'')');
assert(~isempty(regexp(out, '^F = .*\n  Iteration # = \d+ ', 'once')), out);
quorvel('createToolbox', 'crf', 'asa'); quorvel('set', 'maxIterations', 3); quorvel('set', 'weightsInitType', 'ZERO');
out = evalc('quorvel(''train'')');
assert(~isempty(regexp(out, 'exit code = -?\d+\nfinal cost value = .*\nparameter\tvalue\n', 'once')), out);
% Output stays captured after a failed call (the redirect is undone on errors).
quorvel('createToolbox', 'crf');
out = evalc('try, quorvel(''test''); catch, end');
assert(isempty(out));
quorvel('set', 'weightsInitType', 'ZERO'); quorvel('train');
out = evalc('quorvel(''test'')');
assert(strcmp(out(1:26), sprintf('\nCalculations per samples:')));

% test with an output: labels, confusion matrix and the usual figures,
% 0 (never NaN) where undefined; the printed report is unchanged.
quorvel('createToolbox', 'crf'); quorvel('set', 'weightsInitType', 'ZERO'); quorvel('set', 'debugLevel', 0);
quorvel('train');
r = quorvel('test');
assert(isequal(fieldnames(r)', {'predicted', 'confusion', 'precision', 'recall', 'f1', ...
                                'overallPrecision', 'overallRecall', 'overallF1', 'probabilities'}));
[p, lab] = quorvel('getResults');
for i = 1:numel(p)
  [~, best] = max(p{i}, [], 1);
  assert(isequal(r.predicted{i}, best - 1));
end
truth = cellfun(@(x) double(x(1, :) > 0), fx.X, 'UniformOutput', false);
t = [truth{:}]; e = [r.predicted{:}];
C = zeros(2); for k = 1:numel(t), C(t(k) + 1, e(k) + 1) += 1; end
assert(isequal(r.confusion, C));
assert(max(abs(r.precision - diag(C)' ./ max(sum(C, 1), 1))) < 1e-12);
assert(max(abs(r.recall - diag(C)' ./ max(sum(C, 2)', 1))) < 1e-12);
assert(abs(r.overallPrecision - trace(C) / sum(C(:))) < 1e-12);
% A label that never occurs and is never estimated: 0, not NaN.
quorvel('setData', {[1 2 3; 1 1 1]}, {int32([0 2 0])});
quorvel('train');
quorvel('setData', {[1 2 3; 1 1 1]}, {int32([0 0 0])});
r = quorvel('test');
assert(isequal(size(r.confusion), [3 3]) && all(isfinite([r.precision r.recall r.f1])));
assert(r.recall(2) == 0 && r.precision(2) == 0 && r.f1(2) == 0);
% hcrf: one label per sequence.
quorvel('createToolbox', 'hcrf', 'bfgs', 2); quorvel('set', 'debugLevel', 0);
quorvel('loadData', fx.features, fx.labels, fx.seqlabels);
quorvel('train');
r = quorvel('test');
[~, lab] = quorvel('getResults');
assert(isequal(r.predicted, lab) && isequal(size(r.confusion), [2 2]) && sum(r.confusion(:)) == 3);

% Identifiers of a few errors; the messages are those without identifiers.
clear quorvel;
assert_error_id('quorvel(''train'')', 'quorvel: Quorvel: No toolbox was previously created. Use function ''createToolbox'' to create a toolbox.', 'quorvel:noToolbox');
assert_error_id('quorvel()', 'quorvel: Quorvel: must specify operation name.', 'quorvel:noOperation');
assert_error_id('quorvel(''Train'')', ['quorvel: Quorvel: unknown operation ''Train'' (did you mean ''train''?). ' ...
                 'Operations: clearToolbox, createToolbox, get, getAllFeatures, getModel, getResults, loadData, ' ...
                 'loadModel, popSession, pushSession, saveModel, set, setData, setModel, test, train, unloadData.'], 'quorvel:unknownOperation');
quorvel('createToolbox', 'crf');
assert_error_id('quorvel(''test'')', 'quorvel: Quorvel: No dataset was previously loaded. Use function ''loadData'' to load a dataset.', 'quorvel:noDataset');
assert_error_id('quorvel(''set'', ''statsNbIterations'', 1)', 'quorvel: Quorvel: Unknown parameter ''statsNbIterations'': it can be read with get, not set.', 'quorvel:unknownParameter');
assert_error_id('quorvel(''get'', 3)', 'quorvel: Quorvel: Name of the parameter must be a string.', 'quorvel:parameterName');
assert_error_id('quorvel(''createToolbox'', ''svm'')', 'quorvel: Quorvel: Invalid model type ''svm''. Should be ''crf'', ''hcrf'', ''ghcrf'', or ''ldcrf'' (''fhcrf'' is ''ldcrf'').', 'quorvel:modelType');
quorvel('createToolbox', 'crf');
quorvel('loadData', fx.features, fx.labels);
assert_error_id('quorvel(''test'')', 'quorvel: Quorvel: The model has no weights that match its features. Train, load or set a model first.', 'quorvel:noModel');
assert_error_id('quorvel(''getResults'')', 'quorvel: Quorvel: No results available. You must run ''test'' function before to be able to access results.', 'quorvel:noResults');
assert_error_id('quorvel(''setData'', {1, 2}, {1, 2})', 'quorvel: Quorvel: State labels should be of type Int32.', 'quorvel:invalidData');
% A % in a message is not read as a format.
assert_error_id('quorvel(''loadData'', 1)', 'quorvel: Quorvel: Data filename must be a string.', 'quorvel:fileName');

% Setting ZERO or CONSTANT on a hidden-state toolbox warns (identified);
% the setting is applied all the same.
for type = {'hcrf', 'ghcrf', 'ldcrf'}
  for init = {'ZERO', 'CONSTANT'}
    quorvel('createToolbox', type{1});
    lastwarn('');
    warning('off', 'quorvel:symmetricHiddenStates');
    quorvel('set', 'weightsInitType', init{1});
    warning('on', 'quorvel:symmetricHiddenStates');
    [msg, id] = lastwarn();
    assert(strcmp(id, 'quorvel:symmetricHiddenStates'), id);
    assert(strncmp(msg, 'quorvel: Quorvel: With ''ZERO'' or ''CONSTANT'' initial weights', 60), msg);
    assert(strcmp(quorvel('get', 'weightsInitType'), init{1}));
  end
end
quorvel('createToolbox', 'crf'); lastwarn('');
quorvel('set', 'weightsInitType', 'ZERO');
[msg, id] = lastwarn(); assert(isempty(id));
quorvel('createToolbox', 'hcrf'); lastwarn('');
quorvel('set', 'weightsInitType', 'RANDOM');
[msg, id] = lastwarn(); assert(isempty(id));
% A warning the user turned into an error is reported as that error.
quorvel('createToolbox', 'hcrf');
warning('error', 'quorvel:symmetricHiddenStates');
try
  quorvel('set', 'weightsInitType', 'ZERO');
  error('no error');
catch err
  assert(strcmp(err.identifier, 'quorvel:symmetricHiddenStates'), err.identifier);
end
warning('on', 'quorvel:symmetricHiddenStates');
assert(strcmp(quorvel('get', 'weightsInitType'), 'ZERO'));

% Run settings: defaults, round trips and refusals.
quorvel('createToolbox', 'crf');
assert(strcmp(quorvel('get', 'inferenceMode'), 'fast'));
n = quorvel('get', 'numThreads');
assert(n >= 1 && n <= 16 && n == fix(n));
assert(quorvel('get', 'progress') == 0);
assert(quorvel('get', 'statsGradientNorm') == 0);
quorvel('set', 'inferenceMode', 'exact'); assert(strcmp(quorvel('get', 'inferenceMode'), 'exact'));
quorvel('set', 'inferenceMode', 'fast'); assert(strcmp(quorvel('get', 'inferenceMode'), 'fast'));
quorvel('set', 'numThreads', 3); assert(quorvel('get', 'numThreads') == 3);
quorvel('set', 'numThreads', int8(1)); assert(quorvel('get', 'numThreads') == 1);
quorvel('set', 'progress', true); assert(quorvel('get', 'progress') == 1);
quorvel('set', 'progress', 0); assert(quorvel('get', 'progress') == 0);
for v = {'Fast', 'slow', '', 1, [], @sin}
  given = '';
  if ischar(v{1}) && ~isempty(v{1}), given = sprintf(' (''%s'' was given)', v{1}); end
  assert_error_id('quorvel(''set'', ''inferenceMode'', v{1})', ['quorvel: Quorvel: Parameter ''inferenceMode'' must be ''fast'' or ''exact''' given '.'], 'quorvel:invalidValue');
end
assert(strcmp(quorvel('get', 'inferenceMode'), 'fast'));
assert_error('quorvel(''set'', ''statsGradientNorm'', 1)', 'quorvel: Quorvel: Unknown parameter ''statsGradientNorm'': it can be read with get, not set.');
% "progress" N: a line after every N-th iteration, then one closing line
% whose count is "statsNbIterations", in place of the summary lines; -1
% keeps the time-throttled lines.
for opt = {'lbfgs', 'bfgs', 'cg', 'sgd'}
  quorvel('createToolbox', 'crf', opt{1}); quorvel('set', 'weightsInitType', 'ZERO');
  quorvel('loadData', fx.features, fx.labels);
  quorvel('set', 'maxIterations', 7); quorvel('set', 'progress', 2);
  assert(quorvel('get', 'progress') == 2);
  out = evalc('quorvel(''train'')');
  n = quorvel('get', 'statsNbIterations');
  lines = strsplit(strtrim(out), "\n");
  iters = regexp(out, '(?m)^Iteration (\d+): objective [^,]+, gradient norm [^,]+, [\d.]+ s$', 'tokens');
  iters = cellfun(@(t) str2double(t{1}), iters);
  assert(isequal(iters, 2:2:n), out);
  assert(numel(lines) == numel(iters) + 1, out);
  assert(~isempty(regexp(lines{end}, sprintf(' after %d iterations: objective ', n), 'once')), out);
  assert(isempty(strfind(out, 'F = ')), out);
end
quorvel('set', 'progress', -1); assert(quorvel('get', 'progress') == -1);
% At debug level 2 every lbfgs evaluation line carries its figures.
quorvel('createToolbox', 'crf', 'lbfgs'); quorvel('set', 'weightsInitType', 'ZERO');
quorvel('set', 'maxIterations', 3); quorvel('set', 'debugLevel', 2);
out = evalc('quorvel(''train'')');
evals = regexp(out, '(?m)^Compute error and gradient: F = \S+  \|g\| = \S+$', 'match');
assert(numel(evals) > 3 && isempty(strfind(out, 'gradient...')), out);
% "lbfgs" is accepted as an optimiser and trains.
quorvel('createToolbox', 'crf', 'lbfgs'); quorvel('set', 'debugLevel', 0);
quorvel('set', 'weightsInitType', 'ZERO');
quorvel('train');
assert(quorvel('get', 'statsNbIterations') > 0);
% "sgd" trains too: a finite objective below the start's.
quorvel('createToolbox', 'crf', 'sgd'); quorvel('set', 'debugLevel', 0);
quorvel('set', 'weightsInitType', 'ZERO'); quorvel('set', 'randomSeed', 3);
quorvel('set', 'maxIterations', 0); quorvel('train');
start = quorvel('get', 'statsFunctionError');
quorvel('set', 'maxIterations', 20); quorvel('train');
assert(quorvel('get', 'statsNbIterations') > 0);
f = quorvel('get', 'statsFunctionError');
assert(isfinite(f) && f < start, sprintf('%g %g', f, start));
disp('test_host_output passed');
