% DENDRIX  Grow a classification tree with Gini splits, or classify with one.
%
%   T = dendrix(X, Y, K, F)
%   L = dendrix(T, X)
%
%   T = dendrix(X, Y, K, F) grows a tree on the N samples in the rows of X
%   (N x D, real double, finite values) with class labels Y (N x 1, integers
%   from 1 to K). Each node is split on one feature at the threshold that
%   minimises the size-weighted Gini impurity of the two sides; the threshold
%   lies halfway between two neighbouring distinct values. Nodes are split
%   until they are pure; a node whose samples share every feature value but
%   not their label becomes a leaf with the most frequent label (the smaller
%   one on a tie). There is no depth limit and no pruning.
%
%   Inputs (all real double; only the first element of K and F is used):
%     K   number of classes, 1 or more (truncated to an integer).
%     F   candidate features per split (truncated to an integer), at most D.
%         F <= 0: all features, in column order (deterministic trees).
%         F > 0: each node draws a fresh random order of the features and
%         tries the first F of them (and further ones only when none of
%         these separates its samples). The random generator of the C
%         library is never seeded, so trees differ from call to call.
%     On equal scores the earlier tried feature and the smaller cut win.
%
%   Output T (5 x M) holds the M nodes in pre-order, column 1 being the root:
%     row 1   -1 for an internal node, else the class label of the leaf
%     row 2   feature index (0-based column of X); 0 in a leaf
%     row 3   threshold; 0 in a leaf
%     row 4   column of the child for X(i, feature) <  threshold (own column + 1)
%     row 5   column of the child for X(i, feature) >= threshold
%   Rows 4 and 5 are 0 in a leaf.
%
%   L = dendrix(T, X) returns the label (N x 1) that the tree T gives to each
%   row of X (N x D, no NaN). A value equal to a threshold goes to the row-5
%   child. T may come from elsewhere: it is checked for 5 rows, features
%   inside X, child columns inside T, and no cycles.
%
%   Training keeps the samples sorted by every feature: work memory of about
%   twice the size of X.
%
%   Bad inputs stop the call with an error message starting with "ERROR:"
%   and an identifier (err.identifier):
%     dendrix:wrongNumberOfInputs  not 2 or 4 inputs
%     dendrix:badArgument          X, Y, K or F of the wrong class, shape or value
%     dendrix:badTree              a tree matrix T that cannot be used
%     dendrix:outOfMemory          the work memory cannot be allocated
%
%   Example:
%     X = [0; 1; 2; 3];  Y = [1; 1; 2; 2];
%     T = dendrix(X, Y, 2, 0)      % root splits feature 0 at 1.5
%     L = dendrix(T, [0.5; 2.5])   % gives [1; 2]
%
%   See also: normbound.
