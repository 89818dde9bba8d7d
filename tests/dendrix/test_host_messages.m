function test_host_messages()
% Every message of dendrix, exactly as the host reports it.
  p = 'dendrix: ERROR: ';
  X = [0; 1];  Y = [1; 2];  T = [-1 1 2; 0 0 0; 0.5 0 0; 2 0 0; 3 0 0];

  % Input count.
  for code = {'dendrix()', 'dendrix(1)', 'dendrix(X, Y, 2)', 'dendrix(X, Y, 2, 0, 1)'}
    assert_error(code{1}, [p 'only 2 or 4 inputs allowed!']);
  end

  % Training: types.
  bad_matrices = {'int32(X)', 'single(X)', 'X + 1i', 'sparse(X)', '''ab''', 'X > 0'};
  for k = 1:numel(bad_matrices)
    b = bad_matrices{k};
    assert_error(['dendrix(' b ', Y, 2, 0)'], [p 'X must be a real, full double matrix.']);
    assert_error(['dendrix(X, ' strrep(b, 'X', 'Y') ', 2, 0)'], ...
                 [p 'Y must be a real, full double matrix.']);
  end
  for b = {'int32(2)', '[]', '''a''', '2 + 1i', 'sparse(2)', 'true'}
    assert_error(['dendrix(X, Y, ' b{1} ', 0)'], [p 'K must be a real double number.']);
    assert_error(['dendrix(X, Y, 2, ' b{1} ')'], [p 'F must be a real double number.']);
  end

  % Training: sizes and values.
  assert_error('dendrix(X, [1; 2; 1], 2, 0)', [p 'Size of Y does not fit with X.']);
  assert_error('dendrix(X, [1 2], 2, 0)', [p 'Size of Y does not fit with X.']);
  assert_error('dendrix(X, [1 2; 2 1], 2, 0)', [p 'Y must have exactly one column.']);
  assert_error('dendrix(X, zeros(2, 0), 2, 0)', [p 'Y must have exactly one column.']);
  assert_error('dendrix(zeros(0, 3), zeros(0, 1), 2, 0)', [p 'X has no samples.']);
  for k = {'0', '0.5', '-1', 'NaN', 'Inf', '2^31'}
    assert_error(['dendrix(X, Y, ' k{1} ', 0)'], [p 'K must be a number from 1 to 2147483647.']);
  end
  assert_error('dendrix(X, Y, NaN, NaN)', [p 'K must be a number from 1 to 2147483647.']);
  for f = {'NaN', 'Inf', '-Inf'}
    assert_error(['dendrix(X, Y, 2, ' f{1} ')'], [p 'F must be a finite number.']);
  end
  assert_error('dendrix(X, Y, 2, 2)', [p 'F must not exceed the number of columns of X.']);
  assert_error('dendrix([X X], Y, 2, 3.5)', [p 'F must not exceed the number of columns of X.']);
  for v = {'NaN', 'Inf', '-Inf'}
    assert_error(['dendrix([0; ' v{1} '], Y, 2, 0)'], [p 'X must contain only finite values.']);
  end
  for y = {'[1; 3]', '[0; 1]', '[1; 1.5]', '[1; NaN]', '[-1; 1]', '[1; Inf]'}
    assert_error(['dendrix(X, ' y{1} ', 2, 0)'], [p 'Y must hold integer labels from 1 to K.']);
  end

  % Classification: types and shapes.
  for b = {'int32(T)', 'single(T)', 'T + 1i', 'sparse(T)', 'T > 0'}
    assert_error(['dendrix(' b{1} ', X)'], [p 'T must be a real, full double matrix.']);
    assert_error(['dendrix(T, ' strrep(b{1}, 'T', 'X') ')'], ...
                 [p 'X must be a real, full double matrix.']);
  end
  for b = {'zeros(5, 0)', 'zeros(4, 3)', 'T''', 'zeros(6, 1)', '[]'}
    assert_error(['dendrix(' b{1} ', X)'], [p 'T must have 5 rows and at least one column.']);
  end
  assert_error('dendrix(T, [0; NaN])', [p 'X must not contain NaN.']);
  assert_error('dendrix([1; 0; 0; 0; 0], zeros(2^31, 0))', [p 'X has too many rows or columns.']);

  % Classification: the content of T.
  for r1 = {'NaN', 'Inf', '-Inf', '2^31'}
    U = T;  eval(['U(1, 2) = ' r1{1} ';']);
    assert_error('dendrix(U, X)', [p 'T column 2: row 1 must be negative or a class label.']);
  end
  for f = {'1', '-1', '0.5', 'NaN'}
    U = T;  eval(['U(2, 1) = ' f{1} ';']);
    assert_error('dendrix(U, X)', [p 'T column 1: feature index is not a column of X.']);
  end
  assert_error('dendrix(T, zeros(2, 0))', [p 'T column 1: feature index is not a column of X.']);
  U = T;  U(3, 1) = NaN;
  assert_error('dendrix(U, X)', [p 'T column 1: threshold is NaN.']);
  for c = {'U(4, 1) = 4', 'U(5, 1) = 0', 'U(4, 1) = 2.5', 'U(5, 1) = NaN', 'U(5, 1) = -3'}
    U = T;  eval([c{1} ';']);
    assert_error('dendrix(U, X)', [p 'T column 1: child column outside 1..3.']);
  end
  assert_error('dendrix([-1; 0; 0; 1; 1], X)', [p 'T contains a cycle through column 1.']);
  C = [-1 -1 2; 0 0 0; 0.5 0.5 0; 2 3 0; 3 1 0];   % 1 -> 2 -> 1
  assert_error('dendrix(C, X)', [p 'T contains a cycle through column 1.']);
  C = [5 -1 -1; 0 0 0; 0 0.5 0.5; 0 3 1; 0 1 2];   % unreachable 2 -> 3 -> 2
  assert_error('dendrix(C, X)', [p 'T contains a cycle through column 2.']);

  % Every error carries an identifier of its kind; the message stays as above.
  expect_id('dendrix(X, Y, 2)', 'dendrix:wrongNumberOfInputs', [p 'only 2 or 4 inputs allowed!']);
  expect_id('dendrix(X, [1; 2; 1], 2, 0)', 'dendrix:badArgument', [p 'Size of Y does not fit with X.']);
  expect_id('dendrix(X, [1; 3], 2, 0)', 'dendrix:badArgument', ...
            [p 'Y must hold integer labels from 1 to K.']);
  expect_id('dendrix(int32(T), X)', 'dendrix:badTree', [p 'T must be a real, full double matrix.']);
  expect_id('dendrix([-1; 0; 0; 1; 1], X)', 'dendrix:badTree', [p 'T contains a cycle through column 1.']);
  expect_id('dendrix(T, [NaN; 1])', 'dendrix:badArgument', [p 'X must not contain NaN.']);

  % A failed call leaves the module working.
  assert(isequal(dendrix(T, [0.2; 0.7]), [1; 2]));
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
