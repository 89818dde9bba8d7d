% Labels at test time that the model never had count as its errors (with
% rows of their own and an identified warning); negative labels are refused.
rand('seed', 3); randn('seed', 3);
X = {randn(2, 6), randn(2, 6)};
Y = {int32([0 1 0 1 0 1]), int32([1 0 1 0 1 0])};
quorvel('createToolbox', 'crf'); quorvel('set', 'debugLevel', 0);
quorvel('setData', X, Y); quorvel('train');

% crf trained on 0-1, tested on 0-4: every frame counts, the overall F1 is
% the accuracy, the confusion matrix has a row for every label.
Y2 = {int32([0 1 2 3 4 0]), int32([1 0 1 0 1 0])};
quorvel('setData', X, Y2);
lastwarn('');
r = quorvel('test');
[msg, id] = lastwarn();
assert(strcmp(id, 'quorvel:unseenLabels'), id);
assert(strcmp(msg, 'quorvel: Quorvel: The labels 2, 3 and 4 do not occur in the model (it knows 0..1); every frame with such a label counts as an error.'), msg);
t = double([Y2{:}]); p = double([r.predicted{:}]);
assert(abs(r.overallF1 - mean(p == t)) < 1e-12, sprintf('%g vs %g', r.overallF1, mean(p == t)));
assert(isequal(size(r.confusion), [5 5]));
assert(sum(r.confusion(:)) == numel(t));
for k = 0:4
  assert(sum(r.confusion(k + 1, :)) == sum(t == k));
end
assert(all(r.recall(3:5) == 0));

% A negative label is refused and leaves the earlier results.
quorvel('setData', X, {int32([0 1 -3 0 0 0]), Y{2}});
assert_error_id('quorvel(''test'')', 'quorvel: Quorvel: Sequence 1, frame 3: the label -3 is negative; labels are numbered from 0.', 'quorvel:invalidData');

% hcrf with the sequence labels 7 and -3.
quorvel('createToolbox', 'hcrf'); quorvel('set', 'debugLevel', 0);
quorvel('setData', X, Y, int32([0 1])); quorvel('train');
quorvel('setData', X, Y, int32([7 1]));
lastwarn('');
r = quorvel('test');
[msg, id] = lastwarn();
assert(strcmp(id, 'quorvel:unseenLabels'), id);
assert(strcmp(msg, 'quorvel: Quorvel: The label 7 does not occur in the model (it knows 0..1); every sequence with such a label counts as an error.'), msg);
assert(isequal(size(r.confusion), [8 8]) && sum(r.confusion(:)) == 2 && sum(r.confusion(8, :)) == 1);
assert(abs(r.overallF1 - mean(r.predicted == [7 1])) < 1e-12);
quorvel('setData', X, Y, int32([-3 1]));
assert_error_id('quorvel(''test'')', 'quorvel: Quorvel: Sequence 1: the label -3 is negative; labels are numbered from 0.', 'quorvel:invalidData');
