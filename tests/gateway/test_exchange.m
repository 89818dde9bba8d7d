% setData, getAllFeatures, getModel/setModel and saveModel/loadModel.
fx = make_fixtures();

% setData checks; the previous data set stays.
quorvel('createToolbox', 'crf');
quorvel('setData', {[1 2 3 4 5; 5 4 3 2 1; 0 0 1 1 0], [3 2 1 0 1; 1 1 1 1 1; 0 1 0 1 0]});
[v, s, ps, sl, id] = quorvel('getAllFeatures');   % no labels: states 0 -> 0 states
assert_error('quorvel(''setData'')', 'quorvel: Quorvel: First argument must be a cell array representing the raw features.');
assert_error('quorvel(''setData'', 3)', 'quorvel: Quorvel: First argument must be a cell array representing the raw features.');
assert_error('quorvel(''setData'', {1, 2}, {int32(1), int32(2), int32(3)})', 'quorvel: Quorvel: Raw features and labels sequences must have the same length.');
assert_error('quorvel(''setData'', {1, 2}, {1, 2})', 'quorvel: Quorvel: State labels should be of type Int32.');
assert_error('quorvel(''setData'', {1, 2}, {int32(1), 2})', 'quorvel: Quorvel: State labels should be of type Int32.');
assert_error('quorvel(''setData'', {1, 2}, ''x'', [1 2])', 'quorvel: Quorvel: Sequence labels should be of type Int32.');
assert_error('quorvel(''setData'', {1, 2}, ''x'', int32(1))', 'quorvel: Quorvel: Sequence labels must hold one label per sequence.');
assert_error('quorvel(''setData'', {1, ''ab''})', 'quorvel: Quorvel: Raw features should be real double matrices.');
assert_error('quorvel(''setData'', {1, single(2)})', 'quorvel: Quorvel: Raw features should be real double matrices.');
assert_error('quorvel(''setData'', {1, 1i})', 'quorvel: Quorvel: Raw features should be real double matrices.');
quorvel('setData', {});                           % N = 0: the data set stays
[v2, s2] = quorvel('getAllFeatures');
assert(isequal(v, v2) && isequal(s, s2));

% getAllFeatures on a fresh crf: window features (4) then edge features (2).
quorvel('createToolbox', 'crf');
Y = {int32([0 1 0 1 1]), int32([1 0 0 1 0])};
quorvel('setData', {rand(3, 5), rand(3, 5)}, Y);
[v, s, ps, sl, id] = quorvel('getAllFeatures');
assert(isa(v, 'int32') && isequal(size(v), [10 1]));
assert(isequal(id', int32([4 4 4 4 4 4 2 2 2 2])));
assert(isequal(v(1:6)', int32([0 1 2 0 1 2])));
assert(isequal(s', int32([0 0 0 1 1 1 0 1 0 1])));
assert(isequal(ps', int32([-1 -1 -1 -1 -1 -1 0 0 1 1])));
assert(all(sl(1:6) == -1) && all(sl(7:10) == 0));
quorvel('createToolbox', 'crf', 'bfgs', [], 1e9);   % a window whose layout cannot fit
assert_error('[v, s] = quorvel(''getAllFeatures'')', 'quorvel: Quorvel: The model would have too many weights.');
quorvel('createToolbox', 'crf');
one = quorvel('getAllFeatures');
assert(isequal(size(one), [10 1]));

% getModel / setModel round trip on a trained crf.
quorvel('loadData', fx.features, fx.labels);
quorvel('createToolbox', 'crf'); quorvel('set', 'debugLevel', 0);
quorvel('train');
quorvel('getModel');                              % no output requested: nothing
[m, f] = quorvel('getModel');
assert(m.nbStates == 2 && m.nbSebLabels == 0 && m.adjencyMatrixType == 0 && m.stateMatrixType == 0);
assert(isequal({f.name}, {'Window Raw Feature Type', 'Edge Feature Type'}));
assert(isequal([f.id], [4 2]));
assert(rows(m.weights) == f(1).nbFeatures + f(2).nbFeatures);
assert(isa(m.featureMask, 'int32'));
quorvel('test');
p1 = quorvel('getResults');
quorvel('createToolbox', 'crf'); quorvel('set', 'debugLevel', 0);
quorvel('setModel', m, f);
[m2, f2] = quorvel('getModel');
assert(isequal(m2.weights, m.weights) && isequal(f2, f));
quorvel('test');
p2 = quorvel('getResults');
assert(max(abs(p1{1}(:) - p2{1}(:))) < 1e-12);
% Only weights given: they replace the weights, nothing else changes.
w = m.weights * 0.5;
quorvel('setModel', struct('weights', w), struct());
m3 = quorvel('getModel');
assert(isequal(m3.weights, w) && m3.nbStates == 2);
% A double mask is ignored.
quorvel('setModel', struct('featureMask', [1 2 3]), struct());
assert_error('quorvel(''setModel'', m)', 'quorvel: Quorvel: Two input parameters: model and features.');
assert_error('quorvel(''setModel'', 1, f)', 'quorvel: Quorvel: First parameter should be a structure.');
assert_error('quorvel(''setModel'', m, 1)', 'quorvel: Quorvel: Second parameter should be a structure.');
% Sizes that do not match the weights: test refuses, train starts afresh.
quorvel('setModel', struct('nbStates', 7), f);
assert_error('quorvel(''test'')', 'quorvel: Quorvel: The model has no weights that match its features. Train, load or set a model first.');
quorvel('setModel', struct('weights', ones(3, 1)), struct('offset', 5, 'nbFeatures', 100));
assert_error('quorvel(''test'')', 'quorvel: Quorvel: The model has no weights that match its features. Train, load or set a model first.');
quorvel('train');
quorvel('test');

% saveModel / loadModel round trip on a new toolbox (two decimals kept).
quorvel('createToolbox', 'hcrf', 'bfgs', 2); quorvel('set', 'debugLevel', 0);
quorvel('loadData', fx.features, fx.labels, fx.seqlabels);
quorvel('train');
[m, f] = quorvel('getModel');
assert_error('quorvel(''saveModel'', ''m.txt'')', 'quorvel: Quorvel: Model and features filenames required.');
assert_error('quorvel(''saveModel'', 1, ''f.txt'')', 'quorvel: Quorvel: Model filename must be a string.');
assert_error('quorvel(''loadModel'', ''m.txt'', 2)', 'quorvel: Quorvel: Feature filename must be a string.');
quorvel('saveModel', 'm.txt', 'f.txt');
quorvel('createToolbox', 'hcrf', 'bfgs', 2); quorvel('set', 'debugLevel', 0);
quorvel('loadModel', 'm.txt', 'f.txt');
[ml, fl] = quorvel('getModel');
assert(max(abs(ml.weights - round(m.weights * 100) / 100)) < 1e-9);
assert(isequal(ml.featureMask, m.featureMask) && isequal(fl, f));
quorvel('test');
% Missing files: their lines on standard error, then a warning for each.
err = evalc('quorvel(''loadModel'', ''missing_m.txt'', ''missing_f.txt'')');
lines = sprintf('Can''t find model definition file: missing_m.txt\nCan''t find features definition file: missing_f.txt\n');
assert(strncmp(err, lines, numel(lines)), err);
[msg, id] = lastwarn();
assert(strcmp(id, 'quorvel:missingFile') && ~isempty(strfind(msg, 'missing_f.txt')), msg);
% A file that opens but cannot be read is an error, and the toolbox keeps
% its model (the model file is not applied when the features file fails).
fid = fopen('bad_f.txt', 'w'); fprintf(fid, '0 2000000000\n0,1\n0,1\n'); fclose(fid);
fid = fopen('bad_m.txt', 'w'); fprintf(fid, '2\n0\n2\n0\n0\n0\n3,1\n0.5\n'); fclose(fid);
quorvel('createToolbox', 'hcrf', 'bfgs', 2); quorvel('set', 'debugLevel', 0);
quorvel('loadData', fx.features, fx.labels, fx.seqlabels);
quorvel('train');
[m1, f1] = quorvel('getModel');
assert_error_id('quorvel(''loadModel'', ''m.txt'', ''bad_f.txt'')', ...
                'quorvel: Quorvel: Features file ''bad_f.txt'' could not be read; the model is unchanged.', 'quorvel:invalidModel');
assert_error('quorvel(''loadModel'', ''bad_m.txt'', ''f.txt'')', ...
             'quorvel: Quorvel: Model file ''bad_m.txt'' could not be read; the model is unchanged.');
[m2, f2] = quorvel('getModel');
assert(isequal(m2, m1) && isequal(f2, f1));
disp('test_exchange passed');
