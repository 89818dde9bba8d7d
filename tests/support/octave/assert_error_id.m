function assert_error_id(code, expected, id)
% ASSERT_ERROR_ID  Evaluate CODE (a string) and check it raises exactly the
%   message EXPECTED with the identifier ID.
%   assert_error_id('quorvel(''foo'')', 'quorvel: Quorvel: unknown operation.', 'quorvel:unknownOperation')
  try
    evalin('caller', [code ';']);
  catch err
    if ~strcmp(err.message, expected) || ~strcmp(err.identifier, id)
      error('assert_error_id:mismatch', 'for %s\n  expected: "%s" (%s)\n  got:      "%s" (%s)', ...
            code, expected, id, err.message, err.identifier);
    end
    return;
  end
  error('assert_error_id:noerror', 'for %s: expected error "%s" but none was raised', code, expected);
end
