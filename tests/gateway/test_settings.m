% Settings, labels and messages: the shared table of settings cases (the
% same verdicts and identifiers as quorvel-cli), the exact messages of bad
% settings, labels checked against the model type, and setModel of a model
% of another type.
src = getenv('QUORVEL_SOURCE');
fx = make_fixtures();
inv = 'quorvel:invalidValue';

% 1. The shared table: model|setting|option|host value|command-line value|verdict|identifier.
creation = {'optimizer', 'hiddenStates', 'windowSize'};  % createToolbox inputs 2, 3, 4
lines = strsplit(fileread(fullfile(src, 'tests', 'support', 'bad_settings.txt')), "\n");
checked = 0;
for k = 1:numel(lines)
  if isempty(lines{k}) || lines{k}(1) == '#', continue; end
  f = strsplit(lines{k}, '|');
  [model, name, value, verdict, id] = deal(f{1}, f{2}, eval(f{4}), f{6}, f{7});
  lastwarn('', '');
  got = 'ok'; gotId = '-';
  try
    at = find(strcmp(creation, name));
    if isempty(at)
      quorvel('createToolbox', model);
      quorvel('set', name, value);
    else
      args = {model, [], [], []};
      args{at + 1} = value;
      quorvel('createToolbox', args{:});
    end
    [~, wid] = lastwarn();
    if ~isempty(wid), got = 'warning'; gotId = wid; end
  catch err
    got = 'error'; gotId = err.identifier;
  end
  if ~strcmp(got, verdict) || ~strcmp(gotId, id)
    error('%s %s = %s: %s (%s), expected %s (%s)', model, name, f{4}, got, gotId, verdict, id);
  end
  checked += 1;
end
assert(checked > 30);

% 2. Exact messages; a refused value leaves the setting as it was.
quorvel('createToolbox', 'crf');
range = @(lo) sprintf('must be a whole number, %d or more (at most 2147483647)', lo);
cases = {
  'maxIterations',  -5,         range(0)
  'maxIterations',  10.5,       range(0)
  'randomSeed',     -7,         range(-1)
  'randomSeed',     2^32 + 1,   range(-1)
  'progress',       -2,         'must be 0 (off), a whole number N >= 1 (a line every N iterations) or -1 (at most one line a second)'
  'numThreads',     [],         'needs a value (an empty array was given)'
  'numThreads',     [2 9],      'must be a single number (an array of 2 values was given)'
  'regularization', [1 2],      'must be a single number (an array of 2 values was given)'
  'regularization', 'ten',      'must be a number'
  'inferenceMode',  'EXACT',    'must be ''fast'' or ''exact'' (''EXACT'' was given)'
};
before = cellfun(@(n) quorvel('get', n), cases(:, 1), 'UniformOutput', false);
for k = 1:rows(cases)
  assert_error_id('quorvel(''set'', cases{k, 1}, cases{k, 2})', ...
                  sprintf('quorvel: Quorvel: Parameter ''%s'' %s.', cases{k, 1}, cases{k, 3}), inv);
end
assert(isequal(cellfun(@(n) quorvel('get', n), cases(:, 1), 'UniformOutput', false), before));
quorvel('set', 'progress', 5); assert(quorvel('get', 'progress') == 5);
quorvel('set', 'progress', -1); assert(quorvel('get', 'progress') == -1);

assert_error_id('quorvel(''createToolbox'', ''crf'', ''bfgs'', 6)', ...
                'quorvel: Quorvel: Number of hidden states does not apply to crf, which has none: leave it out (createToolbox: an empty third input, []).', inv);
assert_error_id('quorvel(''createToolbox'', ''hcrf'', ''bfgs'', 2.5)', ...
                ['quorvel: Quorvel: Number of hidden states ' range(1) '.'], inv);
assert_error_id('quorvel(''createToolbox'', ''CRF'')', ...
                'quorvel: Quorvel: Invalid model type ''CRF'' (did you mean ''crf''?). Should be ''crf'', ''hcrf'', ''ghcrf'', or ''ldcrf'' (''fhcrf'' is ''ldcrf'').', ...
                'quorvel:modelType');

% Unknown names: the name, the nearest one, the list.
setList = ['maxIterations, regularization, weightsInitType, minRangeWeights, maxRangeWeights, ' ...
           'randomSeed, debugLevel, progress, inferenceMode, decoding, modelPrecision, numThreads, ' ...
           'numRestarts, featureScaling'];
getList = [setList ', statsNbIterations, statsFunctionError, statsNormGradient, statsGradientNorm, ' ...
           'statsRestartObjectives, statsBestRestart'];
quorvel('createToolbox', 'crf');
up = 'quorvel:unknownParameter';
assert_error_id('quorvel(''set'', ''Regularization'', 3)', ...
                ['quorvel: Quorvel: Unknown parameter ''Regularization'' (did you mean ''regularization''?). Parameters of set: ' setList '.'], up);
assert_error_id('quorvel(''get'', ''maxIteration'')', ...
                ['quorvel: Quorvel: Unknown parameter ''maxIteration'' (did you mean ''maxIterations''?). Parameters of get: ' getList '.'], up);
assert_error_id('quorvel(''set'', ''nope'', 3)', ['quorvel: Quorvel: Unknown parameter ''nope''. Parameters of set: ' setList '.'], up);
assert_error_id('quorvel(''set'', ''hiddenStates'', 3)', ...
                'quorvel: Quorvel: Unknown parameter ''hiddenStates'': it is chosen by createToolbox and fixed afterwards.', up);

% Warnings keep the specified fallbacks: bfgs and RANDOM.
function check_warning(code, text, id)
  lastwarn('', '');
  evalin('caller', [code ';']);
  [msg, wid] = lastwarn();
  if ~strcmp(msg, text) || ~strcmp(wid, id)
    error('for %s\n  expected warning: "%s" (%s)\n  got:              "%s" (%s)', code, text, id, msg, wid);
  end
end
uv = 'quorvel:unknownValue';
opts = '. Valid: ''cg'', ''bfgs'', ''asa'', ''lbfgs'' or ''sgd''.';
check_warning('quorvel(''createToolbox'', ''crf'', ''LBFGS'')', ...
              ['quorvel: Quorvel: Unknown optimizer ''LBFGS'' (did you mean ''lbfgs''? names are case-sensitive): using ''bfgs''' opts], uv);
assert(quorvel('get', 'maxIterations') == 200);   % bfgs, not lbfgs
check_warning('quorvel(''createToolbox'', ''crf'', '''')', '', '');   % empty: the default, quietly
check_warning('quorvel(''createToolbox'', ''hcrf'', 5)', ...
              'quorvel: Quorvel: Optimizer takes a text (''cg'', ''bfgs'', ''asa'', ''lbfgs'' or ''sgd''); the value given is not text and is ignored: using ''bfgs''.', ...
              'quorvel:ignoredValue');
inits = '. Valid: ''ZERO'', ''CONSTANT'', ''RANDOM'', ''MEAN'', ''RANDOM_MEAN_STDDEV'' or ''GAUSSIAN''.';
quorvel('set', 'weightsInitType', 'ZERO');
check_warning('quorvel(''set'', ''weightsInitType'', ''Gaussian'')', ...
              ['quorvel: Quorvel: Unknown value ''Gaussian'' of parameter ''weightsInitType'' (did you mean ''GAUSSIAN''? names are case-sensitive): using ''RANDOM''' inits], uv);
assert(strcmp(quorvel('get', 'weightsInitType'), 'RANDOM'));

% 3. Labels checked against the model type.
X = {[1 2 -1 -2 1; 0.5 0.1 0.3 0.2 0.9], [-1 -1 2 3; 1 0 1 0], [2 -3 1 1 -1 2; 0 0 1 1 0 0]};
Y = cellfun(@(x) int32(x(1, :) > 0), X, 'UniformOutput', false);
S = int32([0 1 1]);
ml = 'quorvel:missingLabels';
seqSlot = 'the third input of setData (an int32 vector)';
frameSlot = 'the second input of setData (a cell of int32 label vectors)';
for type = {'hcrf', 'ghcrf'}
  t = type{1};
  quorvel('createToolbox', t); quorvel('set', 'debugLevel', 0);
  need = ['quorvel: Quorvel: ' t ' needs one label per sequence, in ' seqSlot];
  quorvel('setData', X);
  assert_error_id('quorvel(''train'')', [need '; none were given.'], ml);
  for second = {S, Y}                     % sequence labels in the frame slot, or frame labels
    quorvel('setData', X, second{1});
    assert_error_id('quorvel(''train'')', [need '; the labels given are in ' frameSlot ', which ' t ' does not read.'], ml);
  end
end
quorvel('createToolbox', 'hcrf'); quorvel('set', 'debugLevel', 0);
quorvel('loadData', fx.features, fx.labels);
assert_error_id('quorvel(''train'')', ['quorvel: Quorvel: hcrf needs one label per sequence, in the sequence-labels file ' ...
                'of loadData (third input); the labels given are in the labels file of loadData (second input), which hcrf does not read.'], ml);
quorvel('createToolbox', 'crf'); quorvel('set', 'debugLevel', 0);
quorvel('setData', X, S);
assert_error_id('quorvel(''train'')', ['quorvel: Quorvel: crf needs a label for every frame, in ' frameSlot ...
                '; the second input is not a cell array of int32 label vectors and was ignored.'], ml);
quorvel('setData', X, [], S);
assert_error_id('quorvel(''train'')', ['quorvel: Quorvel: crf needs a label for every frame, in ' frameSlot ...
                '; the labels given are sequence labels (' seqSlot '), which crf does not read.'], ml);

% Labels that do not run 0..K-1 train, with a warning that says so.
gaps = {
  'crf',  cellfun(@(y) y + 1, Y, 'UniformOutput', false), [], ...
          'quorvel: Quorvel: Frame labels are 0-based: found 1, 2; no example of 0, yet the model gets 3 labels (0..2).'
  'hcrf', [], int32([1 4 3]), ...
          'quorvel: Quorvel: Sequence labels are 0-based: found 1, 3, 4; no example of 0, 2, yet the model gets 5 labels (0..4).'
  'hcrf', [], int32([0 2 5]), ...
          'quorvel: Quorvel: Sequence labels are 0-based: found 0, 2, 5; no example of 1, 3, 4, yet the model gets 6 labels (0..5).'
  'hcrf', [], int32([3 1 2]), ...
          'quorvel: Quorvel: Sequence labels are 0-based: found 1..3; no example of 0, yet the model gets 4 labels (0..3).'
};
for k = 1:rows(gaps)
  quorvel('createToolbox', gaps{k, 1}); quorvel('set', 'debugLevel', 0); quorvel('set', 'maxIterations', 2);
  if isempty(gaps{k, 3}), quorvel('setData', X, gaps{k, 2}); else, quorvel('setData', X, [], gaps{k, 3}); end
  check_warning('quorvel(''train'')', gaps{k, 4}, 'quorvel:labelGaps');
end
quorvel('setData', X, Y, S);
check_warning('quorvel(''train'')', '', '');   % hcrf, labels 0..1: no warning

% 4. Raw features of another height: which sequence, how many rows, and a
% transposed one is named as such.
quorvel('createToolbox', 'crf'); quorvel('set', 'debugLevel', 0);
rows_ = 'quorvel: Quorvel: Every sequence needs raw features with the same number of rows: ';
quorvel('setData', {ones(2, 5), ones(2, 4), ones(4, 2)}, {int32([0 1 0 1 0]), int32([0 1 0 1]), int32([0 1])});
assert_error_id('quorvel(''train'')', [rows_ 'sequence 3 has 4 rows where sequence 1 has 2 (is sequence 3 transposed?).'], 'quorvel:invalidData');
quorvel('setData', {ones(2, 5), ones(3, 4)}, {int32([0 1 0 1 0]), int32([0 1 0 1])});
assert_error('quorvel(''train'')', [rows_ 'sequence 2 has 3 rows where sequence 1 has 2 (one row per raw feature, one column per frame).']);

% 5. setModel refuses a model of another type and keeps its own.
quorvel('setData', X, Y, S);
quorvel('createToolbox', 'hcrf', 'bfgs', 2); quorvel('set', 'debugLevel', 0); quorvel('set', 'maxIterations', 3);
quorvel('train'); [mh, fh] = quorvel('getModel');
assert(strcmp(mh.type, 'hcrf'));
mh = rmfield(mh, 'type');                        % a structure without its type: judged by its layout
quorvel('createToolbox', 'crf'); quorvel('set', 'debugLevel', 0); quorvel('set', 'maxIterations', 3);
quorvel('train'); [mc, fc] = quorvel('getModel');
im = 'quorvel:invalidModel';
assert_error_id('quorvel(''setModel'', mh, fh)', ['quorvel: Quorvel: The feature layout of the model is that of hcrf but ' ...
                'the toolbox is of type ''crf'': create a toolbox of the model''s type first, or give a crf model.'], im);
typed = mc; typed.type = 'hcrf';
assert_error_id('quorvel(''setModel'', typed, fc)', ['quorvel: Quorvel: The model is of type ''hcrf'' but the toolbox is of ' ...
                'type ''crf'': create a toolbox of the model''s type first, or give a crf model.'], im);
[m2, f2] = quorvel('getModel');
assert(isequal(m2, mc) && isequal(f2, fc));
quorvel('createToolbox', 'ghcrf', 'bfgs', 2);
assert_error('quorvel(''setModel'', mh, fh)', ['quorvel: Quorvel: The feature layout of the model is that of hcrf but ' ...
             'the toolbox is of type ''ghcrf'': create a toolbox of the model''s type first, or give a ghcrf model.']);
quorvel('createToolbox', 'fhcrf');
quorvel('setModel', rmfield(mc, 'type'), fc);    % crf and ldcrf models share their layout
typed.type = 'fhcrf';
quorvel('setModel', typed, fc);                  % fhcrf is ldcrf
disp('test_settings passed');
