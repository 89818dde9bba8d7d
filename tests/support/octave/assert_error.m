function assert_error(code, expected)
% ASSERT_ERROR  Evaluate CODE (a string) and check it raises exactly EXPECTED.
%   assert_error('quorvel()', 'quorvel: Quorvel: must specify operation name.')
%   raises an error when CODE succeeds or fails with another message.
  try
    evalin('caller', [code ';']);
  catch err
    if ~strcmp(err.message, expected)
      error('assert_error:mismatch', 'for %s\n  expected: "%s"\n  got:      "%s"', ...
            code, expected, err.message);
    end
    return;
  end
  error('assert_error:noerror', 'for %s: expected error "%s" but none was raised', code, expected);
end
