function [Ftr, Ytr, Fte, Yte] = demo_gesture_data(folder)
% DEMO_GESTURE_DATA  The gesturephase train and test sets, ready for setData.
%
%   [Ftr, Ytr, Fte, Yte] = demo_gesture_data(folder) reads train.* and test.*
%   from folder. The raw Kinect coordinates depend on where each performer
%   stands, so the hands, head and wrists are taken relative to the spine,
%   their motion from frame to frame is added, and every feature is
%   standardised with the training statistics. The features come as raw
%   features x frames (one column per frame, the transpose of the usual
%   MATLAB layout), the labels as int32 rows 0, 1, ...
read = @(name) read_blocks(fullfile(folder, name));
rel = @(x) x([1:9 13:18], :) - repmat(x(10:12, :), 5, 1);
prep = @(x) [rel(x); zeros(15, 1), diff(rel(x), 1, 2)];
toInt32 = @(c) cellfun(@(y) int32(y(:)'), c, 'UniformOutput', false);
Ftr = cellfun(prep, read('train.features'), 'UniformOutput', false);
Fte = cellfun(prep, read('test.features'), 'UniformOutput', false);
allFrames = [Ftr{:}];
mu = mean(allFrames, 2);
sd = std(allFrames, 0, 2);
standardise = @(c) cellfun(@(x) (x - mu) ./ sd, c, 'UniformOutput', false);
Ftr = standardise(Ftr);
Fte = standardise(Fte);
Ytr = toInt32(read('train.labels'));
Yte = toInt32(read('test.labels'));
end
