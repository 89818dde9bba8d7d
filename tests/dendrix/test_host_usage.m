function test_host_usage()
% dendrix through the host: worked trees, determinism, self-classification,
% the structure of T, and a deep hand-built chain.

  % All samples with one label: one leaf, and that label for any sample.
  T = dendrix([0.3 1; 0.1 2; 0.9 3], [3; 3; 3], 3, 0);
  assert(isequal(T, [3; 0; 0; 0; 0]));
  assert(isequal(dendrix(T, [5 5; -1 7]), [3; 3]));

  % Two samples, labels 1 and 2, values 0 and 1.
  T = dendrix([0; 1], [1; 2], 2, 0);
  assert(isequal(T, [-1 1 2; 0 0 0; 0.5 0 0; 2 0 0; 3 0 0]));
  % A value equal to the threshold goes to the row-5 child.
  assert(isequal(dendrix(T, [0.5; 0.49; 0.51; -Inf; Inf]), [2; 1; 2; 1; 2]));

  % Output shapes: N x 1 labels, also for no samples.
  assert(isequal(size(dendrix(T, zeros(0, 1))), [0 1]));
  assert(isequal(size(dendrix(T, rand(7, 1))), [7 1]));

  % K and F: first element, truncated.
  assert(isequal(dendrix([0; 1], [1; 2], [2.7 9], [0.9 5]), T));

  % F = 0 is deterministic; with F > 0 the random order changes between calls
  % (eight equal columns: the root tests the first one of its order).
  rand('seed', 3);
  X = rand(50, 4);  Y = 1 + mod(floor(X(:, 1) * 7) + floor(X(:, 2) * 3), 3);
  T0 = dendrix(X, Y, 3, 0);
  assert(isequal(dendrix(X, Y, 3, 0), T0));
  X8 = repmat(X(:, 1), 1, 8);
  roots = zeros(1, 30);
  for r = 1:30
    Tr = dendrix(X8, Y, 3, 8);
    roots(r) = Tr(2, 1);
  end
  assert(numel(unique(roots)) > 1);

  % Random sets, continuous and with many ties: the tree is a pre-order tree
  % and gives every training sample its label.
  for run = 1:20
    N = 1 + floor(rand * 200);  D = 1 + floor(rand * 5);  K = 1 + floor(rand * 4);
    if mod(run, 2)
      X = rand(N, D);
    else
      X = floor(rand(N, D) * 3);
    end
    Y = 1 + floor(rand(N, 1) * K);
    [~, first, group] = unique(X, 'rows', 'first');
    Y = Y(first(group));          % equal rows share one label
    F = floor(rand * (D + 1));
    T = dendrix(X, Y, K, F);
    check_preorder(T, D, K);
    assert(isequal(dendrix(T, X), Y));
  end

  % A chain of 300000 internal nodes: column 2i - 1 tests x < i, its left
  % child (column 2i) is the leaf 1 + mod(i, 3), its right child column 2i + 1.
  n = 300000;
  M = 2 * n + 1;
  T = zeros(5, M);
  i = 1:n;
  T(1, 2 * i - 1) = -1;
  T(3, 2 * i - 1) = i;
  T(4, 2 * i - 1) = 2 * i;
  T(5, 2 * i - 1) = 2 * i + 1;
  T(1, 2 * i) = 1 + mod(i, 3);
  T(1, M) = 7;
  check_preorder(T, 1, 7);
  assert(isequal(dendrix(T, [0.5; 10.5; n - 0.5; n]), [1 + mod(1, 3); 1 + mod(11, 3); 1 + mod(n, 3); 7]));
end

function check_preorder(T, D, K)
  M = columns(T);
  assert(rows(T) == 5 && M >= 1);
  internal = T(1, :) == -1;
  leaf = ~internal;
  j = find(internal);
  assert(all(T(4, j) == j + 1));
  assert(all(T(5, j) > j + 1 & T(5, j) <= M));
  assert(all(T(2, j) >= 0 & T(2, j) < D & T(2, j) == fix(T(2, j))));
  assert(all(all(T(2:5, leaf) == 0)));
  assert(all(T(1, leaf) >= 1 & T(1, leaf) <= K));
  reached = accumarray([1; T(4, j)'; T(5, j)'], 1, [M 1]);
  assert(all(reached == 1));
end
