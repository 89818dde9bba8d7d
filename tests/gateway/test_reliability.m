% Hostile and careless inputs: each is refused with a clear, identified
% message or gives a sound result; the session and the module state
% survive, and a normal training works afterwards.
fx = make_fixtures();
inv = 'quorvel:invalidValue';

% Function handles and objects are refused before their data is asked for
% (asking aborts the host); text is not read as character codes.
quorvel('createToolbox', 'crf');
bad = {@sin, containers.Map(), '5', {1}, struct('a', 1)};
for k = 1:numel(bad)
  v = bad{k};
  for p = {'maxIterations', 'debugLevel', 'regularization', 'minRangeWeights', 'randomSeed', 'numThreads', 'progress'}
    assert_error_id('quorvel(''set'', p{1}, v)', sprintf('quorvel: Quorvel: Parameter ''%s'' must be a number.', p{1}), inv);
  end
end
assert(quorvel('get', 'maxIterations') == 200);
assert_error_id('quorvel(''createToolbox'', ''hcrf'', ''bfgs'', containers.Map())', ...
                'quorvel: Quorvel: Number of hidden states must be a number.', inv);
assert_error('quorvel(''createToolbox'', ''hcrf'', ''bfgs'', @sin)', 'quorvel: Quorvel: Number of hidden states must be a number.');
assert_error('quorvel(''createToolbox'', ''hcrf'', ''bfgs'', ''4'')', 'quorvel: Quorvel: Number of hidden states must be a number.');
assert_error('quorvel(''createToolbox'', ''crf'', ''bfgs'', [], @sin)', 'quorvel: Quorvel: Window size must be a number.');
assert_error('quorvel(@sin)', 'quorvel: Quorvel: first argument must be a string.');
quorvel('createToolbox', 'crf');
quorvel('set', 'weightsInitType', @sin);            % not text: nothing happens
assert(strcmp(quorvel('get', 'weightsInitType'), 'RANDOM'));
quorvel('setModel', struct('nbStates', @sin, 'weights', containers.Map()), struct('offset', @sin));  % skipped
assert_error('quorvel(''setData'', {@sin})', 'quorvel: Quorvel: Raw features should be real double matrices.');
assert_error('quorvel(''setData'', {1}, {containers.Map()})', 'quorvel: Quorvel: State labels should be of type Int32.');
assert_error('quorvel(''setData'', {1}, ''x'', @sin)', 'quorvel: Quorvel: Sequence labels should be of type Int32.');
assert_error('quorvel(''loadData'', @sin)', 'quorvel: Quorvel: Data filename must be a string.');
assert_error('quorvel(''saveModel'', containers.Map(), ''f.txt'')', 'quorvel: Quorvel: Model filename must be a string.');

% Names with an embedded NUL are refused, not cut at the NUL.
assert_error_id('quorvel([''train'' char(0) ''x''])', 'quorvel: Quorvel: first argument must be a string.', 'quorvel:operationName');
assert_error('quorvel(''set'', [''maxIterations'' char(0) ''x''], 5)', 'quorvel: Quorvel: Name of the parameter must be a string.');
assert_error('quorvel(''get'', [''maxIterations'' char(0)])', 'quorvel: Quorvel: Name of the parameter must be a string.');
assert_error('quorvel(''loadData'', [fx.features char(0) ''x''])', 'quorvel: Quorvel: Data filename must be a string.');
assert(quorvel('get', 'maxIterations') == 200);

% Meaningless settings are refused, naming the parameter; the setting stays.
cases = {
  'regularization',  NaN,     'must not be NaN'
  'regularization',  Inf,     'must be a finite number, 0 or more'
  'regularization',  -1,      'must be a finite number, 0 or more'
  'regularization',  1e-300,  'is too small: 1/regularization^2 overflows (0 turns regularization off)'
  'minRangeWeights', NaN,     'must not be NaN'
  'minRangeWeights', -Inf,    'must be a finite number from -1e100 to 1e100'
  'minRangeWeights', -1e300,  'must be a finite number from -1e100 to 1e100'
  'maxRangeWeights', Inf,     'must be a finite number from -1e100 to 1e100'
  'maxRangeWeights', 1e300,   'must be a finite number from -1e100 to 1e100'
  'maxIterations',   NaN,     'must not be NaN'
  'debugLevel',      NaN,     'must not be NaN'
  'randomSeed',      NaN,     'must not be NaN'
  'numThreads',      0,       'must be a whole number from 1 to 1024'
  'numThreads',      2.5,     'must be a whole number from 1 to 1024'
  'numThreads',      1025,    'must be a whole number from 1 to 1024'
  'numThreads',      Inf,     'must be a whole number from 1 to 1024'
  'progress',        0.5,     'must be 0 (off), a whole number N >= 1 (a line every N iterations) or -1 (at most one line a second)'
  'progress',        -2,      'must be 0 (off), a whole number N >= 1 (a line every N iterations) or -1 (at most one line a second)'
  'progress',        Inf,     'must be 0 (off), a whole number N >= 1 (a line every N iterations) or -1 (at most one line a second)'
};
quorvel('createToolbox', 'crf');
before = cellfun(@(n) quorvel('get', n), cases(:, 1));
for k = 1:rows(cases)
  assert_error_id('quorvel(''set'', cases{k, 1}, cases{k, 2})', ...
                  sprintf('quorvel: Quorvel: Parameter ''%s'' %s.', cases{k, 1}, cases{k, 3}), inv);
end
assert(isequal(cellfun(@(n) quorvel('get', n), cases(:, 1)), before));
quorvel('set', 'regularization', 1e-150);             % 1/sigma^2 = 1e300 still fits
assert(quorvel('get', 'regularization') == 1e-150);

% Minimum above maximum: refused when the initialisation draws from the range.
quorvel('createToolbox', 'crf'); quorvel('set', 'debugLevel', 0);
quorvel('loadData', fx.features, fx.labels);
quorvel('set', 'minRangeWeights', 2); quorvel('set', 'maxRangeWeights', -2);
assert_error_id('quorvel(''train'')', 'quorvel: Quorvel: Parameter ''minRangeWeights'' must not be above ''maxRangeWeights''.', 'quorvel:invalidData');
quorvel('set', 'weightsInitType', 'CONSTANT');        % uses the minimum only
quorvel('set', 'maxIterations', 5);
quorvel('train');
assert(all(isfinite(quorvel('getModel').weights)));

% Raw features that are not finite are refused for training, naming the
% sequence, the frame and the feature (counting from 1), from arrays and files.
quorvel('createToolbox', 'crf'); quorvel('set', 'debugLevel', 0);
Y = {int32([0 1]), int32([1 0 1])};
quorvel('setData', {[1 2; 3 4], [1 NaN 3; 4 5 6]}, Y);
assert_error_id('quorvel(''train'')', 'quorvel: Quorvel: Sequence 2, frame 2: raw feature 1 is not a finite number.', 'quorvel:invalidData');
quorvel('setData', {[1 2; 3 4], [1 2 3; 4 5 -Inf]}, Y);
assert_error('quorvel(''train'')', 'quorvel: Quorvel: Sequence 2, frame 3: raw feature 2 is not a finite number.');
fid = fopen('nan.features', 'w'); fprintf(fid, '2,2\n1,2\n3,nan\n2,2\ninf,1\n4,4\n'); fclose(fid);
fid = fopen('nan.labels', 'w'); fprintf(fid, '2,1\n0\n1\n1,2\n1,0\n'); fclose(fid);
quorvel('loadData', 'nan.features', 'nan.labels');
assert_error('quorvel(''train'')', 'quorvel: Quorvel: Sequence 1, frame 2: raw feature 2 is not a finite number.');

% setModel: sizes within the model file's bounds (the first case used to
% crash the host in a fill of a wrapped length), finite weights, and a
% failing call changes nothing.
quorvel('createToolbox', 'crf'); quorvel('set', 'debugLevel', 0);
quorvel('loadData', fx.features, fx.labels);
quorvel('train');
[m, f] = quorvel('getModel');
quorvel('test'); p1 = quorvel('getResults');
im = 'quorvel:invalidModel';
assert_error_id('quorvel(''setModel'', struct(''nbStates'', 1e9, ''nbStateLabels'', 3, ''stateMatrixType'', 1), struct())', ...
                'quorvel: Quorvel: Field ''nbStates'' of the model must be a number from 0 to 1048576.', im);
assert_error('quorvel(''setModel'', struct(''nbStates'', 1e6, ''nbStateLabels'', 1e6, ''stateMatrixType'', 1), struct())', ...
             'quorvel: Quorvel: Fields ''nbStates'' and ''nbStateLabels'' of the model are too large together (more than 2^24).');
assert_error('quorvel(''setModel'', struct(''nbSebLabels'', -1), struct())', ...
             'quorvel: Quorvel: Field ''nbSebLabels'' of the model must be a number from 0 to 1048576.');
assert_error('quorvel(''setModel'', struct(''nbStates'', NaN), struct())', ...
             'quorvel: Quorvel: Field ''nbStates'' of the model must be a number from 0 to 1048576.');
nanw = m; nanw.weights(2) = NaN;
assert_error_id('quorvel(''setModel'', nanw, f)', ...
                'quorvel: Quorvel: Field ''weights'' of the model holds a value that is not finite (NaN or Inf).', im);
assert_error('quorvel(''setModel'', struct(''nbStates'', 5, ''nbSebLabels'', 3, ''weights'', [m.weights; Inf]), f)', ...
             'quorvel: Quorvel: Field ''weights'' of the model holds a value that is not finite (NaN or Inf).');
assert_error('quorvel(''setModel'', struct(''nbStates'', 5, ''weights'', m.weights * 2), struct(''offset'', {0, -1}))', ...
             'quorvel: Quorvel: Field ''offset'' of the feature layout must be a number from 0 to 1073741824.');
assert_error('quorvel(''setModel'', struct(''nbStates'', 5), struct(''offset'', 2^30, ''nbFeatures'', 10))', ...
             'quorvel: Quorvel: Fields ''offset'' and ''nbFeatures'' of the feature layout are too large together.');
assert_error('quorvel(''setModel'', struct(''nbStates'', 5), struct(''nbFeatures'', 1, ''offsetPerLabel'', int32(-3)))', ...
             'quorvel: Quorvel: Field ''offsetPerLabel'' of the feature layout must hold values from 0 to 1073741824.');
[m2, f2] = quorvel('getModel');
assert(isequal(m2, m) && isequal(f2, f));
quorvel('test'); p2 = quorvel('getResults');
assert(isequal(p1, p2));
% A successful setModel still replaces what it is given.
quorvel('setModel', struct('weights', m.weights * 0.5), struct());
m3 = quorvel('getModel');
assert(isequal(m3.weights, m.weights * 0.5) && isequal(m3.featureMask, m.featureMask) && m3.nbStates == m.nbStates);

% The new model is complete: an ldcrf (states per label) set back from its
% own structures tests as before, on the same data set.
quorvel('createToolbox', 'ldcrf', 'bfgs', 2); quorvel('set', 'debugLevel', 0); quorvel('set', 'maxIterations', 20);
quorvel('loadData', fx.features, fx.labels);
quorvel('train'); [ml, fl] = quorvel('getModel');
quorvel('test'); q1 = quorvel('getResults');
quorvel('setModel', ml, fl);
quorvel('test'); q2 = quorvel('getResults');
assert(isequal(q1, q2));
quorvel('setModel', struct('weights', zeros(size(ml.weights))), struct());
quorvel('test'); q3 = quorvel('getResults');
assert(max(abs(q3{1}(:) - 0.5)) < 1e-12);                % zero weights: both labels equally likely

% hcrf: no hidden states is refused, so a later train cannot "succeed" on
% an empty model.
quorvel('createToolbox', 'hcrf', 'bfgs', 2); quorvel('set', 'debugLevel', 0);
quorvel('loadData', fx.features, fx.labels, fx.seqlabels);
assert_error_id('quorvel(''setModel'', struct(''nbStates'', 0), struct())', ...
                'quorvel: Quorvel: Field ''nbStates'' of the model must be 1 or more for hcrf and ghcrf.', im);
quorvel('train');
mh = quorvel('getModel');
assert(mh.nbStates == 2 && numel(mh.weights) > 0 && all(isfinite(mh.weights)));

% GAUSSIAN initialisation of a ghcrf with a feature of mean 0 (and one that
% never changes): finite weights, labels decoded, no NaN in the figures.
for X = {{[-1 1 1 -1], [1 1 -1 -1]}, {[-1 1 1 -1; 3 3 3 3], [1 1 -1 -1; 3 3 3 3]}}
  quorvel('setData', X{1}, [], int32([0 1]));
  quorvel('createToolbox', 'ghcrf'); quorvel('set', 'debugLevel', 0);
  quorvel('train');
  mg = quorvel('getModel');
  assert(all(isfinite(mg.weights)));
  assert(isfinite(quorvel('get', 'statsFunctionError')));
  r = quorvel('test');
  assert(all(r.predicted >= 0 & r.predicted <= 1));
  assert(all(isfinite([r.precision r.recall r.f1 r.overallF1])));
end

% A crf whose bfgs matrix cannot fit (one label value of 300: ~9e4 weights)
% refuses to train, keeps its weights and points to lbfgs.
quorvel('createToolbox', 'crf'); quorvel('set', 'debugLevel', 0);
quorvel('setData', {rand(300, 2)}, {int32([0 300])});
try
  quorvel('train');
  error('bfgs with a matrix that cannot fit trained');
catch err
  assert(strcmp(err.identifier, 'quorvel:outOfMemory'), err.identifier);
  assert(strncmp(err.message, 'quorvel: Quorvel: bfgs needs a ', 31), err.message);
  assert(~isempty(strfind(err.message, '"lbfgs"')), err.message);
end

% After all of it, a normal training works.
quorvel('createToolbox', 'crf'); quorvel('set', 'debugLevel', 0);
quorvel('loadData', fx.features, fx.labels);
quorvel('train');
r = quorvel('test');
assert(r.overallF1 > 0.5);
disp('test_reliability passed');
