%NORMBOUND  Least squares under a bound on the L1 norm of the coefficients.
%   BETA = NORMBOUND(X, Y, T) returns the coefficients BETA that minimise
%   the residual sum of squares sum((Y - X*BETA).^2) subject to
%   sum(abs(BETA)) <= T (the lasso in its constrained form).
%
%   Inputs (all real, full, double and finite):
%     X  n x p data matrix, one observation per row.
%     Y  response; its first n values are used.
%     T  bound on the L1 norm of BETA, a scalar >= 0 (first element used).
%   There are no options.
%
%   Output:
%     BETA  p x 1 column. T = 0 gives zeros; a bound above the L1 norm of
%           the least-squares solution gives that solution. When X has no
%           columns the function prints "Dataset with 0 dimensions" and
%           returns a 0 x 1 result.
%
%   The solver is an active-set homotopy: starting from zero, variables enter
%   in order of their correlation with the residual and leave when their
%   coefficient reaches zero. sum(abs(BETA)) may exceed T by a relative
%   3.5e-4 at most. Data of any finite magnitude are accepted (norms are
%   taken without overflow; very large or small data are solved in scaled
%   units). A column whose whole budget T would move the fit by less than
%   1e-10 * norm(Y) is left out (the objective changes by less than
%   2e-10 * norm(Y)^2).
%
%   Errors carry an identifier (err.identifier):
%     normbound:tooManyInputs, normbound:notEnoughInputs,
%     normbound:tooManyOutputs  wrong number of inputs or outputs
%     normbound:badArgument     an input of the wrong class, shape or value
%     normbound:outOfMemory     the work arrays cannot be allocated
%     normbound:solverFailed    the factorisation failed, or the answer
%                               could not be kept within the bound
%     normbound:interrupted     the computation was interrupted
%
%   Note the orientation: one observation per ROW of X, unlike quorvel, which
%   takes one frame per column.
%
%   Example:
%     X = randn(50, 8);  y = X * [3; -2; zeros(6, 1)] + 0.1 * randn(50, 1);
%     beta = normbound(X, y, 4);    % sum(abs(beta)) is 4
%
%   See also MLDIVIDE, PINV, LSQNONNEG.
