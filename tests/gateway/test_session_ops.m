% createToolbox, get, set, train, test and getResults through the host.
fx = make_fixtures();
nt = 'quorvel: Quorvel: No toolbox was previously created. Use function ''createToolbox'' to create a toolbox.';
nd = 'quorvel: Quorvel: No dataset was previously loaded. Use function ''loadData'' to load a dataset.';

% Operations that need a toolbox or a data set, checked in that order.
assert_error('quorvel(''train'')', nt);
assert_error('quorvel(''test'')', nt);
assert_error('quorvel(''get'', ''debugLevel'')', nt);
assert_error('quorvel(''set'', ''debugLevel'', 2)', nt);
assert_error('quorvel(''getModel'')', nt);
assert_error('quorvel(''getAllFeatures'')', nt);
assert_error('quorvel(''getResults'')', nd);

% createToolbox variants.
assert_error('quorvel(''createToolbox'')', 'quorvel: Quorvel: Must specify model type (crf, ghcrf, hcrf, or ldcrf).');
assert_error('quorvel(''createToolbox'', 5)', 'quorvel: Quorvel: Model type must be a string.');
quorvel('createToolbox', 'crf');
assert_error('quorvel(''createToolbox'', ''svm'')', 'quorvel: Quorvel: Invalid model type ''svm''. Should be ''crf'', ''hcrf'', ''ghcrf'', or ''ldcrf'' (''fhcrf'' is ''ldcrf'').');
assert_error('quorvel(''get'', ''debugLevel'')', nt);  % the failed create left no toolbox
assert_error('quorvel(''createToolbox'', ''hcrf'', ''bfgs'', 0)', 'quorvel: Quorvel: Number of hidden states must be a whole number, 1 or more (at most 2147483647).');
assert_error('quorvel(''createToolbox'', ''crf'', ''bfgs'', [], -1)', 'quorvel: Quorvel: Window size must be a whole number, 0 or more (at most 2147483647).');

quorvel('createToolbox', 'hcrf', 5);            % a number as optimiser: BFGS
assert(quorvel('get', 'maxIterations') == 200);
quorvel('createToolbox', 'hcrf', 'cg', []);     % empty hidden states: 3
quorvel('loadData', fx.features, fx.labels, fx.seqlabels);
[val, st] = quorvel('getAllFeatures');
assert(max(st) == 2);                           % states 0..2
quorvel('createToolbox', 'fhcrf');
quorvel('createToolbox', 'ghcrf');
assert(strcmp(quorvel('get', 'weightsInitType'), 'GAUSSIAN'));
quorvel('createToolbox', 'hcrf');
assert(strcmp(quorvel('get', 'weightsInitType'), 'RANDOM'));

% get and set of every parameter.
quorvel('createToolbox', 'crf');
assert(quorvel('get', 'debugLevel') == 1);
assert(quorvel('get', 'regularization') == 0);
assert(quorvel('get', 'minRangeWeights') == -1 && quorvel('get', 'maxRangeWeights') == 1);
assert(quorvel('get', 'statsNbIterations') == 0);
assert(quorvel('get', 'statsFunctionError') == 0);
assert(quorvel('get', 'statsNormGradient') == 0);
quorvel('set', 'maxIterations', 50);
assert(quorvel('get', 'maxIterations') == 50);
quorvel('set', 'debugLevel', int32(2));
assert(quorvel('get', 'debugLevel') == 2);
quorvel('set', 'regularization', 10);
assert(quorvel('get', 'regularization') == 10);
quorvel('set', 'regularization', []);
assert(quorvel('get', 'regularization') == 10);
quorvel('set', 'minRangeWeights', -0.5); quorvel('set', 'maxRangeWeights', 0.25);
assert(quorvel('get', 'minRangeWeights') == -0.5 && quorvel('get', 'maxRangeWeights') == 0.25);
quorvel('set', 'weightsInitType', 'GAUSSIAN');
assert(strcmp(quorvel('get', 'weightsInitType'), 'GAUSSIAN'));
lastwarn('');
quorvel('set', 'weightsInitType', 'gaussian');   % not a name: RANDOM, and a warning
assert(strcmp(quorvel('get', 'weightsInitType'), 'RANDOM'));
[~, id] = lastwarn();
assert(strcmp(id, 'quorvel:unknownValue'), id);
assert(quorvel('get', 'randomSeed') == -1);
quorvel('set', 'randomSeed', 12);
assert(quorvel('get', 'randomSeed') == 12);
lastwarn('');
quorvel('set', 'weightsInitType', 3);           % not text: nothing happens, but a warning
assert(strcmp(quorvel('get', 'weightsInitType'), 'RANDOM'));
[~, id] = lastwarn();
assert(strcmp(id, 'quorvel:ignoredValue'), id);
assert_error('quorvel(''set'', ''statsNbIterations'', 3)', 'quorvel: Quorvel: Unknown parameter ''statsNbIterations'': it can be read with get, not set.');
assert_error('quorvel(''set'', ''debugLevel'')', 'quorvel: Quorvel: Two parameters required: name of the parameter and value to assign.');
assert_error('quorvel(''set'', 4, 4)', 'quorvel: Quorvel: Name of the parameter must be a string.');
assert_error('quorvel(''set'', ''debugLevel'', {1})', 'quorvel: Quorvel: Parameter ''debugLevel'' must be a number.');
assert_error('quorvel(''get'')', 'quorvel: Quorvel: One parameter required: name of the parameter to read.');
assert_error('quorvel(''get'', 4)', 'quorvel: Quorvel: Name of the parameter must be a string.');

% Train and test a crf; getResults shapes.
quorvel('createToolbox', 'crf');
quorvel('set', 'weightsInitType', 'ZERO');
quorvel('set', 'debugLevel', 0);
quorvel('loadData', fx.features, fx.labels);
assert_error('quorvel(''test'')', 'quorvel: Quorvel: The model has no weights that match its features. Train, load or set a model first.');
assert_error('quorvel(''getResults'')', 'quorvel: Quorvel: No results available. You must run ''test'' function before to be able to access results.');
quorvel('train');
assert(quorvel('get', 'statsNbIterations') > 0);
assert_error('quorvel(''test'', 3)', 'quorvel: Quorvel: Ouput filename must be a string.');
assert_error('quorvel(''test'', ''o.txt'', 3)', 'quorvel: Quorvel: Stats filename must be a string.');
quorvel('test', 'out.txt', 'stats.txt');
[p, lab] = quorvel('getResults');
assert(iscell(p) && isequal(size(p), [1 3]));
assert(isequal(size(p{1}), [2 5]) && isequal(size(p{2}), [2 4]));
assert(abs(sum(p{1}(:, 1)) - 1) < 1e-9);
assert(isequal(size(lab), [1 3]));
% The per-frame output: true label, estimated label, one probability per state.
o = load('out.txt');
assert(isequal(size(o), [15 4]));
% Each frame's estimate is its most probable state.
[~, best] = max(p{1}, [], 1);
assert(isequal(o(1:5, 2)', best - 1));
s = fileread('stats.txt');
assert(~isempty(strfind(s, 'Calculations per samples:')) && ~isempty(strfind(s, 'Calculations per sequences:')));
quorvel('test', '', 'stats.txt');               % the report is appended
s2 = fileread('stats.txt');
assert(numel(s2) == 2 * numel(s));

% ldcrf: labels x frames results, 4 columns per output line for 2 labels.
quorvel('createToolbox', 'ldcrf', 'bfgs', 2);
quorvel('set', 'weightsInitType', 'ZERO'); quorvel('set', 'debugLevel', 0);
quorvel('set', 'maxIterations', 20);
quorvel('train');
quorvel('test', 'out2.txt');
p = quorvel('getResults');
assert(isequal(size(p{3}), [2 6]));
assert(isequal(size(load('out2.txt')), [15 4]));

% hcrf: one column of label scores per sequence, one output line per sequence.
quorvel('loadData', fx.features, fx.labels, fx.seqlabels);
quorvel('createToolbox', 'hcrf', 'bfgs', 2);
quorvel('set', 'weightsInitType', 'ZERO'); quorvel('set', 'debugLevel', 0);
quorvel('train');
quorvel('test', 'out3.txt');
[p, lab] = quorvel('getResults');
assert(isequal(size(p{1}), [2 1]));
assert(all(lab == 0 | lab == 1));
assert(numel(load('out3.txt')) == 3);

% A fixed seed makes the RANDOM initialisation reproducible.
quorvel('createToolbox', 'crf'); quorvel('set', 'debugLevel', 0);
quorvel('set', 'randomSeed', 5); quorvel('set', 'maxIterations', 3);
quorvel('loadData', fx.features, fx.labels);
quorvel('train'); m1 = quorvel('getModel');
quorvel('train'); m2 = quorvel('getModel');
assert(isequal(m1.weights, m2.weights));

% Unlabelled test data are decoded; nothing is counted for them.
quorvel('createToolbox', 'crf'); quorvel('set', 'weightsInitType', 'ZERO'); quorvel('set', 'debugLevel', 0);
quorvel('loadData', fx.features, fx.labels);
quorvel('train');
quorvel('loadData', fx.features);
quorvel('test');
p = quorvel('getResults');
assert(isequal(size(p{2}), [2 4]));
% Training needs frame labels.
assert_error('quorvel(''train'')', 'quorvel: Quorvel: Every sequence needs a state label for each frame.');
% Test data with another number of raw features than the model.
quorvel('setData', {ones(3, 4)});
assert_error('quorvel(''test'')', 'quorvel: Quorvel: The raw features of the dataset do not match the model.');
% Labels that would make an absurd model are refused before any allocation.
quorvel('createToolbox', 'crf');
quorvel('setData', {ones(2, 3)}, {int32([0 1 2147483647])});
assert_error('quorvel(''train'')', 'quorvel: Quorvel: The model would have too many weights.');
quorvel('createToolbox', 'hcrf');
quorvel('setData', {ones(2, 3)}, 'x', int32(-1));
assert_error('quorvel(''train'')', 'quorvel: Quorvel: Sequence labels must be 0 or more.');
quorvel('setData', {ones(2, 3), ones(3, 3)}, 'x', int32([0 1]));
assert_error('quorvel(''train'')', 'quorvel: Quorvel: Every sequence needs raw features with the same number of rows: sequence 2 has 3 rows where sequence 1 has 2 (one row per raw feature, one column per frame).');
quorvel('createToolbox', 'ldcrf', 'bfgs', 100000);
quorvel('setData', {ones(2, 3)}, {int32([0 1 2])});
assert_error('quorvel(''train'')', 'quorvel: Quorvel: The model would have too many weights.');
disp('test_toolbox_ops passed');
