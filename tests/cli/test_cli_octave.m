% quorvel-cli against the host module: training with the same settings gives
% the same weights (bit for bit) and model files; the program's model,
% loaded with loadModel, tests exactly as the host-trained one; the
% program's test prints the host's report and writes the same output file;
% training under mpirun gives the same model file.
cli = getenv('QUORVEL_CLI');
mpirun = getenv('QUORVEL_MPIRUN');
src = getenv('QUORVEL_SOURCE');
jv = @(f) fullfile(src, 'data', 'japvowels', f);
gp = @(f) fullfile(src, 'data', 'gesturephase', f);

function run_cli(cmd)
  [status, text] = system(cmd);
  if status ~= 0
    error('quorvel-cli failed (%d): %s\n%s', status, cmd, text);
  end
end

function assert_same_file(a, b)
  if ~strcmp(fileread(a), fileread(b))
    error('%s and %s differ', a, b);
  end
end

% type, optimiser, hidden, window, iterations, seed, regularization, init,
% train files {features, labels, seqlabels}, test files
% ghcrf uses the seeded RANDOM initialisation: the data-dependent ones draw
% from the C generator without seeding it, and the host process has used
% that generator before.
cases = {
  {'ghcrf', 'cg',   2, 0, 2, 5,  0,  'RANDOM', {jv('train.features'), '', jv('train.seqlabels')}, ...
            {jv('test.features'), '', jv('test.seqlabels')}}
  {'crf',   'bfgs', [], 1, 3, 11, 10, 'RANDOM', {gp('train.features'), gp('train.labels'), ''}, ...
            {gp('test.features'), gp('test.labels'), ''}}
  {'hcrf',  'bfgs', 3, 0, 4, 7,  0,  'RANDOM', {jv('train.features'), '', jv('train.seqlabels')}, ...
            {jv('test.features'), '', jv('test.seqlabels')}}
  {'ldcrf', 'cg',   2, 0, 2, 3,  10, 'ZERO', {gp('train.features'), gp('train.labels'), ''}, ...
            {gp('test.features'), gp('test.labels'), ''}}
};
opts = {'--data-features', '--data-labels', '--data-seqlabels'};
function s = data_args(opts, files)
  s = '';
  for i = 1:3
    if ~isempty(files{i}), s = [s ' ' opts{i} ' ' files{i}]; end
  end
end

for k = 1:numel(cases)
  [type, opt, hidden, window, iters, seed, reg, init, tr, te] = cases{k}{:};
  % In the host.
  quorvel('createToolbox', type, opt, hidden, window);
  quorvel('set', 'maxIterations', iters); quorvel('set', 'randomSeed', seed);
  quorvel('set', 'regularization', reg); quorvel('set', 'weightsInitType', init);
  quorvel('set', 'debugLevel', 0);
  quorvel('loadData', tr{:});
  quorvel('train');
  [m, layout] = quorvel('getModel');
  quorvel('saveModel', 'host_model.txt', 'host_features.txt');

  % The program, with the same settings.
  settings = sprintf('--model %s --optimizer %s --window %d', type, opt, window);
  if ~isempty(hidden), settings = sprintf('%s --hidden %d', settings, hidden); end  % crf has none
  run_cli(sprintf(['%s train %s%s --max-iterations %d --seed %d --regularization %g --init %s ' ...
                   '--debug-level 0 --model-file cli_model.txt --features-file cli_features.txt ' ...
                   '--weights-out cli_weights.txt'], cli, settings, data_args(opts, tr), iters, seed, reg, init));
  % --weights-out is the model file with exact weights: loadModel reads
  % every weight back unchanged.
  quorvel('createToolbox', type, opt, hidden, window);
  quorvel('loadModel', 'cli_weights.txt', 'cli_features.txt');
  w = quorvel('getModel');
  if ~isequal(w.weights, m.weights)
    error('%s: weights differ from the host''s by %g', type, max(abs(w.weights - m.weights)));
  end
  assert_same_file('cli_model.txt', 'host_model.txt');
  assert_same_file('cli_features.txt', 'host_features.txt');

  % The program's model in the host tests as the host's own (both read
  % back from their files, which keep two decimals).
  for f = {{'host_model.txt', 'host_features.txt', 'host'}, {'cli_model.txt', 'cli_features.txt', 'host2'}}
    [mf, ff, tag] = f{1}{:};
    quorvel('createToolbox', type, opt, hidden, window);
    quorvel('set', 'debugLevel', 0);
    quorvel('loadModel', mf, ff);
    quorvel('loadData', te{:});
    if exist([tag '_stats.txt'], 'file'), delete([tag '_stats.txt']); end
    quorvel('test', [tag '_out.txt'], [tag '_stats.txt']);
  end
  assert_same_file('host2_out.txt', 'host_out.txt');
  assert_same_file('host2_stats.txt', 'host_stats.txt');

  % The program's test: the host's report on standard output, the same output file.
  [status, report] = system(sprintf('%s test %s%s --model-file host_model.txt --features-file host_features.txt --output cli_out.txt', ...
                                    cli, settings, data_args(opts, te)));
  if status ~= 0, error('%s: quorvel-cli test failed: %s', type, report); end
  if ~strcmp(report, fileread('host_stats.txt'))
    error('%s: the program''s report differs from the host''s:\n%s', type, report);
  end
  assert_same_file('cli_out.txt', 'host_out.txt');

  % The exact file tests as the host's own model, with either decoding
  % for the per-frame models.
  decodings = {'marginal'};
  if any(strcmp(type, {'crf', 'ldcrf'})), decodings{end + 1} = 'viterbi'; end
  for d = decodings
    quorvel('createToolbox', type, opt, hidden, window);
    quorvel('set', 'debugLevel', 0);
    quorvel('setModel', m, layout);
    quorvel('set', 'decoding', d{1});
    quorvel('loadData', te{:});
    if exist('exact_stats.txt', 'file'), delete('exact_stats.txt'); end
    quorvel('test', 'exact_out.txt', 'exact_stats.txt');
    [status, report] = system(sprintf('%s test %s%s --model-file cli_weights.txt --features-file cli_features.txt --decoding %s --output cli_exact_out.txt', ...
                                      cli, settings, data_args(opts, te), d{1}));
    if status ~= 0, error('%s: quorvel-cli test of the exact file failed: %s', type, report); end
    if ~strcmp(report, fileread('exact_stats.txt'))
      error('%s (%s): the report of the exact file differs from the host''s:\n%s', type, d{1}, report);
    end
    assert_same_file('cli_exact_out.txt', 'exact_out.txt');
  end

  % Across two processes: the same model file as the host's.
  if ~isempty(mpirun)
    run_cli(sprintf(['%s --allow-run-as-root --oversubscribe -np 2 %s train %s%s --max-iterations %d --seed %d ' ...
                     '--regularization %g --init %s --debug-level 0 --threads 1 --model-file mpi_model.txt ' ...
                     '--features-file mpi_features.txt'], mpirun, cli, settings, data_args(opts, tr), iters, seed, reg, init));
    assert_same_file('mpi_model.txt', 'host_model.txt');
    assert_same_file('mpi_features.txt', 'host_features.txt');
  end
end
