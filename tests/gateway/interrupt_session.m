% The Octave side of the signal tests (run by interrupt_train.sh): a
% training that would run for minutes is started; the driver sends the
% signal once a progress line has come. The outcome goes to 'result.txt'.
rand('seed', 7); randn('seed', 7);
n = 6000;
X = cell(1, n); Y = cell(1, n);
for i = 1:n
  X{i} = randn(10, 60);
  Y{i} = int32(floor(4 * rand(1, 60)));     % random labels: nothing to converge to quickly
end
quorvel('setData', X, Y);
quorvel('createToolbox', 'ldcrf', 'bfgs', 3);
quorvel('set', 'maxIterations', 100000);
quorvel('set', 'debugLevel', 0);
quorvel('set', 'randomSeed', 1);
quorvel('set', 'progress', 1);
fid = fopen('started', 'w'); fclose(fid);
id = ''; msg = '';
try
  quorvel('train');
catch err
  id = err.identifier; msg = err.message;
end
fid = fopen('result.txt', 'w');
fprintf(fid, 'identifier=%s\nmessage=%s\n', id, msg);
fprintf(fid, 'iterations=%d\n', quorvel('get', 'statsNbIterations'));
m = quorvel('getModel');
fprintf(fid, 'finite=%d\n', numel(m.weights) > 0 && all(isfinite(m.weights)));
% The session goes on: a following command runs.
fprintf(fid, 'next=%d\n', 1 + 1);
fclose(fid);
exit(0);
