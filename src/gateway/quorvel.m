% QUORVEL  Train and test CRF-family sequence models (crf, hcrf, ghcrf, ldcrf).
%
%   quorvel(OPERATION, ...) runs one operation on the module's current
%   toolbox and data set. The module keeps at most one toolbox and one data
%   set between calls; "clear quorvel" frees both.
%
%   Model types
%     crf    linear-chain CRF: one label per frame, the states are the labels.
%     hcrf   hidden-state CRF: one label per sequence, hidden states per frame.
%     ghcrf  hcrf with raw, squared and constant features, Gaussian start.
%     ldcrf  latent-dynamic CRF ('fhcrf' too): one label per frame, each label
%            owning its own hidden states.
%
%   Toolbox
%     quorvel('createToolbox', TYPE [, OPTIMIZER [, HIDDEN [, WINDOW]]])
%         OPTIMIZER: 'bfgs' (the default), 'lbfgs' (limited-memory BFGS,
%         recommended: memory linear in the number of weights; converged when
%         the objective falls by less than 1e-7 over 10 iterations; after a
%         failed line search it goes back to its best point, drops its
%         memory and goes on with a steepest-descent step, and stops only
%         when two such restarts in a row gain nothing), 'cg' (conjugate
%         gradients), 'asa' (simulated annealing) or 'sgd' (stochastic
%         gradient descent on mini-batches of ceil(N/16) sequences, at most
%         256, in an order shuffled every epoch from 'randomSeed' (a fixed
%         seed when it is -1), the prior spread over the batches: first
%         averaged sgd (Xu 2011: rate eta0 (1 + lambda eta0 t)^(-3/4), eta0
%         calibrated on up to 1000 sequences, each epoch ending at the mean
%         of its iterates), then, once an epoch gains less than 10 %,
%         variance-reduced steps (SVRG, Johnson and Zhang 2013) scaled per
%         weight by its gradient variance (as AdaGrad), at a constant rate
%         calibrated the same way and halved when an epoch ends higher; one
%         iteration is one epoch, 100 by default, ended by the exact
%         objective of its end point; stops when 5 epochs lower the best
%         objective by less than 1e-5 (relative) and keeps the best
%         weights; the same weights for any number of threads; on 20,000
%         generated crf sequences it came within 1e-3 of the lbfgs optimum
%         sooner than lbfgs (8 threads) and stopped 3e-5 above it, so use
%         lbfgs where the exact optimum matters;
%         quorvel-cli refuses it under mpirun); any other value gives
%         'bfgs' with a warning (quorvel:unknownValue). A bfgs matrix that
%         cannot fit in memory is an error that suggests lbfgs.
%         HIDDEN: hidden states (hcrf, ghcrf) or hidden states per label
%         (ldcrf), a whole number 1 or more; default 3; not for crf (leave
%         it empty, []). WINDOW: the raw features of WINDOW frames on each
%         side are features of a frame too; default 0 (crf, hcrf, ldcrf).
%         ghcrf has no window: its features are the raw values, their
%         squares and a constant of each frame; a WINDOW above 0 is ignored
%         with the warning quorvel:windowIgnored.
%     quorvel('clearToolbox')
%
%   Settings: quorvel('set', NAME, VALUE) and V = quorvel('get', NAME)
%     'maxIterations'    iteration limit of the optimiser, a whole number
%                        0 or more (200 for bfgs and lbfgs; epochs for
%                        sgd, 100; cg and asa report -1: their own limit). bfgs runs at most one
%                        iteration more than the limit and counts it.
%     'regularization'   sigma of the Gaussian prior on the weights
%                        (objective + |w|^2 / (2 sigma^2)); 0 = none, the
%                        default. Try 1 to 10.
%     'weightsInitType'  start of training: 'ZERO', 'CONSTANT' (all equal
%                        to minRangeWeights), 'RANDOM' (uniform in
%                        [minRangeWeights, maxRangeWeights]; the default),
%                        'MEAN', 'RANDOM_MEAN_STDDEV', 'GAUSSIAN' (the
%                        default of ghcrf). Names are case-sensitive: any
%                        other text gives 'RANDOM' with a warning
%                        (quorvel:unknownValue). Hidden-state models need a
%                        random start: from ZERO or CONSTANT their hidden
%                        states stay alike (a warning says so).
%     'minRangeWeights', 'maxRangeWeights'  range of random weights (-1, 1),
%                        finite numbers from -1e100 to 1e100.
%     'randomSeed'       -1 (default): random starts differ on every run;
%                        0 to 2147483647: seed of every start that draws
%                        (RANDOM, GAUSSIAN, MEAN, RANDOM_MEAN_STDDEV), so a
%                        run gives the same numbers.
%     'debugLevel'       0 silent, 1 summaries and the test report (the
%                        default), 2 and more one line per evaluation.
%     'progress'         0 (default): none; N: a line every N iterations
%                        (1: every one; asa: every N evaluations) with
%                        iteration, objective, gradient norm and time;
%                        -1: such a line at most once a second. At any
%                        value but 0 one closing line says how the run
%                        ended (converged, iteration limit, stopped and
%                        why) in place of the summary lines; its count is
%                        'statsNbIterations'. At debug level 2 the lines
%                        of every evaluation carry the objective (F) and
%                        the gradient norm (|g|).
%     'inferenceMode'    'fast' (default) or 'exact' (log space throughout).
%     'decoding'         crf, ldcrf: 'marginal' (default: each frame gets its
%                        most probable label) or 'viterbi' (the labels of the
%                        most probable path; ldcrf: of the best hidden-state
%                        path, each state mapped to its label). Used by test,
%                        its report, R and the output file; the probabilities
%                        stay the marginals. Chains only.
%     'modelPrecision'   digits of the weights saveModel writes: 2 (default,
%                        two after the point) or 17 (17 significant digits:
%                        loadModel restores every weight exactly).
%     'numThreads'       threads for training and testing, 1 to 1024
%                        (default: the hardware threads, at most 16).
%     'numRestarts'      1 (default) to 10000: train from that many random
%                        starts and keep the weights of the lowest final
%                        objective (hcrf, ghcrf and ldcrf have local
%                        optima). The first start is the single run of
%                        'randomSeed'; the others draw with seeds mixed from
%                        it and their number, so a fixed seed repeats every
%                        start, and neighbouring seeds share none. Ctrl-C
%                        ends the starts, keeping the best weights so far.
%     'featureScaling'   0 (default) or 1: standardise every raw feature
%                        with the mean and (population) standard deviation
%                        of the training frames; a constant feature is only
%                        centred. The model keeps them (model file, and
%                        getModel's field featureScaling) and every test
%                        applies them to the raw data it is given.
%     A run that stops where the gradient is plainly not near zero says
%     so ("Training stopped early: ...") and is never called converged; a
%     value of the objective below 0 (it is a sum of negative
%     log-likelihoods and a non-negative prior: precision was lost, for
%     example with huge features) stops the run at the best valid weights
%     with such a line at every debug level.
%     Read only, about the last training (asa: evaluations for the
%     iterations): 'statsNbIterations',
%     'statsFunctionError' (final objective), 'statsGradientNorm' (norm of
%     the final gradient), 'statsNormGradient' (sum of squared weights),
%     all of the kept start; 'statsRestartObjectives' (row: the final
%     objective of every start) and 'statsBestRestart' (the kept start,
%     from 1; 0 before any training).
%   Every value is checked the same way here and in quorvel-cli: counts and
%   seeds are whole numbers, one value (not an array) is expected, and a
%   value outside the range is an error (quorvel:invalidValue) naming the
%   setting; an empty value leaves 'maxIterations', 'regularization',
%   'minRangeWeights', 'maxRangeWeights' and 'weightsInitType' as they are.
%   quorvel-cli takes the same settings as options (--max-iterations,
%   --regularization, --init, ...; see quorvel-cli train --help).
%
%   Data: raw features x frames, one column per frame (the transpose of
%   the samples-in-rows layout of dendrix, normbound and most MATLAB code).
%   Labels are int32, 0-based: 0, 1, ..., K-1 (labels that start above 0
%   or skip values train with a warning, quorvel:labelGaps). crf and ldcrf
%   take frame labels (Y), hcrf and ghcrf sequence labels (SEQY): labels in
%   the other slot, or none, are an error (quorvel:missingLabels).
%     quorvel('setData', X [, Y [, SEQY]])
%         X: cell of N double matrices, raw features x frames (same number of
%         rows in all); Y: cell of N int32 vectors, one label per frame (crf,
%         ldcrf); SEQY: int32 vector of N sequence labels (hcrf, ghcrf).
%     quorvel('loadData', FEATURES [, LABELS [, SEQLABELS]])
%         The same from text files ('' = no file): FEATURES and LABELS hold
%         one matrix block per sequence ("rows,columns" line, then the rows
%         as comma-separated values), SEQLABELS one integer per line. Write
%         them with WRITE_BLOCKS, read them with READ_BLOCKS. A block cut
%         short, text after the last block, a value that is not a number (or
%         not an integer in a labels file), a row with too many or too few
%         values, or files holding different numbers of sequences are an
%         error (quorvel:badDataFile) naming the file and the block; the
%         previous data set stays. A file that cannot be opened is left out
%         with a line on stderr and the warning quorvel:missingFile.
%     quorvel('unloadData')
%     [VAL, STATE, PREV, SEQLABEL, TYPE] = quorvel('getAllFeatures')
%         what each weight stands for (raw-feature index, state, previous
%         state, sequence label, feature type id).
%
%   Training and testing
%     quorvel('train')               Ctrl-C stops it, keeping the best weights.
%         SIGTERM and SIGHUP (timeout, batch schedulers) stop it the same
%         way; the host then ends on the signal as it would have.
%     quorvel('test' [, OUTPUTFILE [, STATSFILE]])
%     R = quorvel('test', ...)       R.predicted (int32: per-frame cell or per-
%         sequence row of labels), R.confusion (true label in rows, chosen
%         in columns), R.precision, R.recall, R.f1 (per label, 0 to 1, 0 where
%         undefined), R.overallPrecision, R.overallRecall, R.overallF1,
%         R.probabilities (per sequence, probabilities that sum to 1: the
%         marginals of getResults for crf and ldcrf; for hcrf and ghcrf the
%         softmax over labels of getResults' log scores, labels x 1).
%         Every frame (sequence) counts: a true label the model never had
%         gets its row and counts as an error (warning quorvel:unseenLabels);
%         a negative label, or no sequence at all, is an error.
%     [PROBS, SEQLABELS] = quorvel('getResults')
%         PROBS: 1 x N cell; crf: states x frames marginals; ldcrf: labels x
%         frames; hcrf/ghcrf: labels x 1 log partition values. SEQLABELS:
%         the chosen (crf, ldcrf: most frequent frame) label per sequence.
%   The printed report has one row per label, then "Ov:" over all labels:
%     True+ = correct, Marked+ = truly this label, Detect+ = chosen as it,
%     Prec. = True+/Marked+ (what is usually called recall), Recall =
%     True+/Detect+ (usually called precision), F1 their harmonic mean, in
%     percent ("-nan" for a label neither present nor chosen). crf and ldcrf
%     count frames, then sequences (by their most frequent label); the "Ov:"
%     F1 of the frames is the frame accuracy. OUTPUTFILE gets, per frame, the
%     true label, the chosen label and the probability of each label
%     (tab-separated); for hcrf one chosen label per sequence. STATSFILE
%     receives the report (appended) instead of the screen. Both files are
%     written under a temporary name and replace the old ones only when
%     complete; a failed write is an error (quorvel:writeFailed) that leaves
%     the old files as they were.
%
%   Model exchange
%     quorvel('saveModel', MODELFILE, FEATURESFILE)   text, weights rounded
%     quorvel('loadModel', MODELFILE, FEATURESFILE)   to two decimals
%         ('modelPrecision' 17: exact; loadModel reads both);
%         a file that cannot be read is an error (quorvel:invalidModel) and
%         leaves the model unchanged; a missing file prints a line and warns
%         (quorvel:missingFile). saveModel replaces both files together once
%         both are written, or neither (quorvel:writeFailed); one name for
%         both is an error (quorvel:sameFile). Devices such as /dev/null are
%         written through; a symbolic link keeps pointing at the new file.
%     [MODEL, FEATURES] = quorvel('getModel')
%     quorvel('setModel', MODEL, FEATURES)
%         exact; keep a model with  save('m.mat', 'MODEL', 'FEATURES'). A
%         model of another type than the toolbox is refused.
%         MODEL.featureScaling: raw features x 2 (means, scales) of a model
%         trained with 'featureScaling', else empty; setModel with it empty
%         removes the scaling, without the field keeps the current one. The
%         model file keeps the scaling exactly, in a last section that
%         files of models without scaling do not have.
%         MODEL.type names the model type.
%
%   Models as values (functions over the module; each leaves the current
%   toolbox and data set as it found them)
%     MODEL = quorvel_fit(X, Y, TYPE, NAME, VALUE, ...)    train, return a struct
%     [LABELS, PROBS, R] = quorvel_predict(MODEL, X [, Y])  label new sequences
%     [BEST, SCORES] = quorvel_select(X, Y, TYPE, ...)     choose 'regularization'
%         (and hidden states) by k-fold cross-validation with a fixed seed
%     quorvel_demo                   the demo, writing into the current folder
%     quorvel('pushSession'), quorvel('popSession')   what they use: set the
%         current toolbox and data set aside (the module then has none) and
%         bring them back, dropping whatever was made in between.
%
%   Files in the current folder: 'cg' reads "cg_descent_c.parm" when it
%   exists; 'asa' appends its log to "asa_out".
%
%   Errors carry identifiers, for example:
%     try, quorvel('get', 'x'); catch e, disp(e.identifier); end
%     % quorvel:unknownParameter
%   Others: quorvel:noToolbox, quorvel:noDataset, quorvel:invalidValue,
%   quorvel:invalidData, quorvel:noModel, quorvel:noResults,
%   quorvel:interrupted, quorvel:missingLabels, ...; warnings
%   quorvel:unknownValue, quorvel:ignoredValue, quorvel:labelGaps,
%   quorvel:symmetricHiddenStates, quorvel:windowIgnored. An unknown operation or parameter is
%   named, with the nearest valid name and the list.
%
%   Example (per-frame labels; see README.md and demo_quorvel for more)
%     X = {randn(2, 50), randn(2, 40)};           % 2 features x frames
%     Y = cellfun(@(x) int32(x(1, :) > 0), X, 'UniformOutput', false);
%     quorvel('createToolbox', 'crf', 'lbfgs');
%     quorvel('set', 'regularization', 10);
%     quorvel('setData', X, Y);
%     quorvel('train');
%     r = quorvel('test');          % report printed, figures in r
%     probs = quorvel('getResults');
%
%   Recommended hcrf (chosen by cross-validation on the training data of
%   the bundled vowels, bench/recipe/hcrf_recipe.m):
%     quorvel('createToolbox', 'hcrf', 'bfgs', 12, 3);   % 12 hidden, window 3
%     quorvel('set', 'regularization', 3);
%     quorvel('set', 'numRestarts', 3);
%     quorvel('set', 'maxIterations', 1000);
%   On data/japvowels it names 97.30 +- 0.00 % (97.30-97.30) of the test
%   speakers over randomSeed 1 to 5 (mean +- sd, min-max); the tutorial
%   crf on gesture phases 46.40 +- 0.07 % of the frames, the ldcrf (2 hidden
%   states per label) 40.57 +- 6.72 % (31.56-47.73): see README.md.
%
%   See also QUORVEL_FIT, QUORVEL_PREDICT, QUORVEL_SELECT, QUORVEL_DEMO,
%   READ_BLOCKS, WRITE_BLOCKS, NORMBOUND, DENDRIX.
