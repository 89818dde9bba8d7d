% QUORVEL  Train and test CRF-family sequence models (crf, hcrf, ghcrf, ldcrf).
%
%   quorvel(OPERATION, ...) runs one operation on the module's current
%   toolbox and data set. The module keeps at most one toolbox and one data
%   set between calls; "clear quorvel" frees both.
%
%   Toolbox
%     quorvel('createToolbox', TYPE [, OPTIMIZER [, HIDDEN [, WINDOW]]])
%         TYPE: 'crf', 'hcrf', 'ghcrf', 'ldcrf' (or 'fhcrf').
%         OPTIMIZER: 'bfgs' (default), 'cg' or 'asa'.
%         HIDDEN: hidden states (hcrf, ghcrf) or hidden states per label
%         (ldcrf); default 3. WINDOW: raw-feature window half-width; default 0.
%     quorvel('clearToolbox')
%     quorvel('set', NAME, VALUE), V = quorvel('get', NAME)
%         NAME: 'maxIterations' (default 200), 'debugLevel' (default 1),
%         'regularization' (sigma of the Gaussian prior; default 0 = none),
%         'minRangeWeights' (-1), 'maxRangeWeights' (1), 'weightsInitType'
%         ('ZERO', 'CONSTANT', 'RANDOM', 'MEAN', 'RANDOM_MEAN_STDDEV',
%         'GAUSSIAN'; default 'RANDOM', 'GAUSSIAN' for ghcrf). Read only:
%         'statsNbIterations', 'statsFunctionError', 'statsNormGradient'.
%         'randomSeed' (-1 = seed 'RANDOM' from the clock, the default;
%         0 or more = seed it with that value, for reproducible runs).
%
%   Data
%     quorvel('loadData', FEATURES [, LABELS [, SEQLABELS]])  text data files
%         An empty name ('') stands for no file.
%     quorvel('setData', X [, Y [, SEQY]])
%         X: 1 x N cell of raw-features x frames double matrices;
%         Y: 1 x N cell of int32 frame labels; SEQY: int32 sequence labels.
%     quorvel('unloadData')
%     [VAL, STATE, PREV, SEQLABEL, TYPE] = quorvel('getAllFeatures')
%
%   Training and testing
%     quorvel('train')
%     quorvel('test' [, OUTPUTFILE [, STATSFILE]])  prints a precision/recall report
%     [PROBS, SEQLABELS] = quorvel('getResults')
%         PROBS: 1 x N cell; crf: states x frames marginals; ldcrf: labels x
%         frames; hcrf/ghcrf: labels x 1 log partition values.
%
%   Model exchange
%     quorvel('saveModel', MODELFILE, FEATURESFILE)
%     quorvel('loadModel', MODELFILE, FEATURESFILE)
%     [MODEL, FEATURES] = quorvel('getModel'), quorvel('setModel', MODEL, FEATURES)
%
%   Example
%     quorvel('createToolbox', 'crf');
%     quorvel('loadData', 'train.features', 'train.labels');
%     quorvel('train');
%     quorvel('loadData', 'test.features', 'test.labels');
%     quorvel('test');
%     probs = quorvel('getResults');
%
%   See also NORMBOUND, DENDRIX.
