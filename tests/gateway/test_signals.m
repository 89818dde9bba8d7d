% Signals that do not end the host leave a training alone: a child process
% ending (SIGCHLD) during train must not stop it. (SIGINT, SIGTERM and
% SIGHUP are tested by interrupt_train.sh.)
rand('seed', 7); randn('seed', 7);
n = 1500; X = cell(1, n); Y = cell(1, n);
for i = 1:n
  X{i} = randn(10, 60); Y{i} = int32(floor(4 * rand(1, 60)));
end
quorvel('setData', X, Y);
quorvel('createToolbox', 'ldcrf', 'bfgs', 3);
quorvel('set', 'maxIterations', 30); quorvel('set', 'debugLevel', 0);
system('sleep 0.2', false, 'async');   % ends while the training runs
quorvel('train');
assert(quorvel('get', 'statsNbIterations') >= 30, 'the training stopped early');
