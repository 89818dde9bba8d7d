function host_classify(mexdir, reps)
% HOST_CLASSIFY  Time dendrix(T, X) through the host on 25,000 x 20 samples.
%
%   host_classify(MEXDIR, REPS) grows a tree with the dendrix module in
%   MEXDIR on 25,000 uniform samples of 20 features, 5 classes given by a
%   rule on three features with 41.3 % of the labels drawn at random (a tree
%   of about 13,500 nodes), then calls dendrix(T, X) REPS times (default 200)
%   after 5 warm-up calls, and prints the median and the fastest call.
%
%   octave-cli --no-gui -q -H -f --eval "addpath('bench/dendrix'); host_classify('build/mex')" </dev/null
  if nargin < 2
    reps = 200;
  end
  addpath(mexdir);
  rand('state', 1);
  N = 25000;  D = 20;  K = 5;
  X = rand(N, D);
  rule = floor(3 * X(:, 1)) + floor(2 * X(:, 2)) + (X(:, 3) > 0.5);
  Y = 1 + mod(rule, K);
  noisy = rand(N, 1) < 0.413;
  Y(noisy) = 1 + floor(rand(nnz(noisy), 1) * K);
  T = dendrix(X, Y, K, 0);
  for r = 1:5
    L = dendrix(T, X);
  end
  t = zeros(reps, 1);
  for r = 1:reps
    tic;
    L = dendrix(T, X);
    t(r) = toc;
  end
  printf('%d x %d samples, %d nodes: median %.3f ms, min %.3f ms over %d calls\n', N, D, ...
         columns(T), 1e3 * median(t), 1e3 * min(t), reps);
end
