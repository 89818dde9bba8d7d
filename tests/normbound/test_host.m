function test_host()
% Host tests of normbound: every argument error, solved problems, p = 0.
  X = [1 0; 0 1; 1 1; 2 -1];
  y = [1; 2; 3; 0];

  % Argument checks, in their order.
  assert_error('normbound(X, y, 1, 2)', 'normbound: Syntax error: too many arguments');
  assert_error('normbound(int8(X), single(y), int32(1), 2)', ...
               'normbound: Syntax error: too many arguments');
  assert_error('normbound(X, y)', 'normbound: Syntax error: arguments missing');
  assert_error('normbound()', 'normbound: Syntax error: arguments missing');
  assert_error('[a, b] = normbound(X, y, 1)', 'normbound: Syntax error: too many return arguments');
  assert_error('normbound(int8(X), single(y), int32(1))', 'normbound: Threshold argument is not a number');
  assert_error('normbound(X, y, ''1'')', 'normbound: Threshold argument is not a number');
  assert_error('normbound(int8(X), single(y), 1)', 'normbound: Label argument is not a number');
  assert_error('normbound(X, int32(y), 1)', 'normbound: Label argument is not a number');
  assert_error('normbound(int8(X), y, 1)', 'normbound: Data set argument is not a double matrix');
  assert_error('normbound(X > 0, y, 1)', 'normbound: Data set argument is not a double matrix');
  % Further checks of this module: real full data, a usable bound.
  assert_error('normbound(X, y, 1 + 2i)', 'normbound: Threshold argument is not a real scalar');
  assert_error('normbound(X, y, [])', 'normbound: Threshold argument is not a real scalar');
  assert_error('normbound(X, y, sparse(1))', 'normbound: Threshold argument is not a real scalar');
  assert_error('normbound(X, y * 1i, 1)', 'normbound: Label argument is not a real full array');
  assert_error('normbound(X, sparse(y), 1)', 'normbound: Label argument is not a real full array');
  assert_error('normbound(X * 1i, y, 1)', 'normbound: Data set argument is not a real full matrix');
  assert_error('normbound(sparse(X), y, 1)', 'normbound: Data set argument is not a real full matrix');
  assert_error('normbound(X, y, -1)', 'normbound: Threshold argument is negative or not finite');
  assert_error('normbound(X, y, NaN)', 'normbound: Threshold argument is negative or not finite');
  assert_error('normbound(X, y, Inf)', 'normbound: Threshold argument is negative or not finite');
  assert_error('normbound(X, y(1:3), 1)', ...
               'normbound: Label argument has fewer values than the data set has rows');
  Xn = X; Xn(2, 2) = NaN;
  assert_error('normbound(Xn, y, 1)', 'normbound: Data set argument contains NaN or Inf');
  yn = y; yn(4) = -Inf;
  assert_error('normbound(X, yn, 1)', 'normbound: Label argument contains NaN or Inf');

  % Every error carries an identifier of its kind; the message stays as above.
  expect_id('normbound(X, y, 1, 2)', 'normbound:tooManyInputs', 'normbound: Syntax error: too many arguments');
  expect_id('normbound(X, y)', 'normbound:notEnoughInputs', 'normbound: Syntax error: arguments missing');
  expect_id('[a, b] = normbound(X, y, 1)', 'normbound:tooManyOutputs', ...
            'normbound: Syntax error: too many return arguments');
  expect_id('normbound(X, y, ''1'')', 'normbound:badArgument', 'normbound: Threshold argument is not a number');
  expect_id('normbound(X, yn, 1)', 'normbound:badArgument', 'normbound: Label argument contains NaN or Inf');
  expect_id('normbound(sparse(X), y, 1)', 'normbound:badArgument', ...
            'normbound: Data set argument is not a real full matrix');

  % A failure inside the solver arrives as the host's error: R for 1e7
  % columns (p (p + 1) / 2 doubles) cannot be allocated.
  try
    normbound(zeros(0, 1e7), [], 1);
    error('normbound_host_test:noerror', 'no error raised');
  catch err
    assert(any(strcmp(err.message, ...
                      {'normbound: Error in qr_init: Cannot allocate dynamic memory', ...
                       'normbound: Error in lasso_alloc: Cannot allocate dynamic memory'})), ...
           err.message);
    assert(strcmp(err.identifier, 'normbound:outOfMemory'), err.identifier);
  end

  % Data of any finite magnitude: a sound answer, no NaN.
  beta = normbound([1e200 0; 0 1; 1 1], [1; 2; 3], 1);
  assert(all(isfinite(beta)) && abs(beta(2) - 1) < 1e-6 && abs(beta(1)) < 1e-199, mat2str(beta));
  randn('state', 3);
  Xb = 1e155 * randn(30, 6);  yb = 1e155 * randn(30, 1);
  beta = normbound(Xb, yb, 0.5);
  assert(all(isfinite(beta)) && abs(sum(abs(beta)) - 0.5) < 1e-9, mat2str(beta));

  % Orthonormal columns: the solution soft-thresholds X'y = [3; 1] by 0.5.
  beta = normbound([1 0; 0 1; 0 0], [3; 1; 5], 3);
  assert(isequal(size(beta), [2 1]));
  assert(abs(beta - [2.5; 0.5]) < 1e-12);

  % A bound beyond the least-squares norm gives least squares; t = 0 gives 0.
  ls = X \ y;
  assert(abs(normbound(X, y, 2 * sum(abs(ls))) - ls) < 1e-12);
  assert(isequal(normbound(X, y, 0), [0; 0]));

  % On the border: sum |beta| = t and equal correlations on the active set.
  t = 0.5 * sum(abs(ls));
  beta = normbound(X, y, t);
  assert(abs(sum(abs(beta)) - t) < 1e-9);
  c = X' * (y - X * beta);
  assert(all(beta ~= 0));
  assert(abs(c .* sign(beta) - max(abs(c))) < 1e-9);

  % Only the first n values of y are read; a row vector is accepted.
  assert(isequal(normbound(X, [y; 99], t), beta));
  assert(isequal(normbound(X, y', t), beta));

  % No columns: a message and a 0 x 1 result.
  out = evalc('b0 = normbound(zeros(4, 0), y, 1);');
  assert(strcmp(out, sprintf('Dataset with 0 dimensions\n')), out);
  assert(isequal(size(b0), [0 1]));

  % No observations: nothing to fit, beta = 0.
  assert(isequal(normbound(zeros(0, 3), [], 1), zeros(3, 1)));

  % After errors the module still works.
  for k = 1:3
    try
      normbound(X, y, -1);
    catch
    end
  end
  assert(isequal(normbound(X, y, t), beta));
end

function expect_id(code, id, message)
% The error of CODE has exactly this identifier and message.
  try
    evalin('caller', [code ';']);
  catch err
    assert(strcmp(err.identifier, id), 'for %s: identifier "%s", expected "%s"', code, err.identifier, id);
    assert(strcmp(err.message, message), 'for %s: message "%s", expected "%s"', code, err.message, message);
    return;
  end
  error('expect_id:noerror', 'for %s: no error raised', code);
end
