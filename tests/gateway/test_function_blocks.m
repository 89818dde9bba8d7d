% The test blocks of the functions over the module, run against the built
% module (the package test runs them against the installed one).
for f = {'quorvel_fit', 'quorvel_predict', 'quorvel_select'}
  [passed, total] = test(f{1}, 'quiet');
  assert(total > 0 && passed == total, 'test %s: %d of %d passed', f{1}, passed, total);
end
% A failing block is reported as failing (the counts above mean something).
fid = fopen('failing_block.m', 'w');
fprintf(fid, 'function failing_block()\nend\n%%!assert (1, 2)\n%%!assert (1, 1)\n');
fclose(fid);
addpath(pwd);
[passed, total] = test('failing_block', 'quiet');
assert(passed == 1 && total == 2);
disp('test_function_blocks passed');
