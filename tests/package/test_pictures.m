% The demo's pictures: a per-frame model's labels and probabilities over one
% sequence, and a confusion matrix. Both files must be written, non-empty PNGs.
addpath(fullfile(getenv('QUORVEL_SOURCE'), 'demo'));
gp = @(f) fullfile(getenv('QUORVEL_DATA'), 'gesturephase', f);
X = read_blocks(gp('train.features')); Y = read_blocks(gp('train.labels'));
X = X(1:3); Y = cellfun(@(y) int32(y(:)'), Y(1:3), 'UniformOutput', false);
quorvel('createToolbox', 'crf');
quorvel('set', 'maxIterations', 5); quorvel('set', 'debugLevel', 0);
quorvel('setData', X, Y);
quorvel('train');
quorvel('test');
P = quorvel('getResults');
names = {'rest', 'preparation', 'stroke', 'hold', 'retraction'};
L = size(P{1}, 1);
[ok, panels] = demo_plot_frames('frames.png', Y{1}, P{1}, names(1:L), 'crf test sequence 1');
assert(ok);
% The two panels share the frame axis: same left edge, same width.
assert(max(abs(panels(1, [1 3]) - panels(2, [1 3]))) < 1e-9, 'panels not aligned: %s', mat2str(panels));
pred = demo_argmax(P{1});
C = accumarray([double(Y{1}(:)) + 1, pred(:) + 1], 1, [L L]);
[ok, shown] = demo_plot_confusion('confusion.png', C, names(1:L), 'crf confusion');
assert(ok);
% Labels numbered from 0 as in the reports; shading by share of the row.
assert(strcmp(shown.ticks{1}, ['0 ' names{1}]) && strcmp(shown.ticks{L}, sprintf('%d %s', L - 1, names{L})));
assert(max(abs(sum(shown.share(sum(C, 2) > 0, :), 2) - 1)) < 1e-12);
assert(isequal(shown.share(sum(C, 2) == 0, :), zeros(sum(sum(C, 2) == 0), L)));
[~, numbers] = demo_plot_confusion('numbers.png', [3 1; 0 0], {}, 'numbers');
assert(isequal(numbers.ticks, {'0', '1'}) && isequal(numbers.share, [0.75 0.25; 0 0]));
for f = {'frames.png', 'confusion.png', 'numbers.png'}
  d = dir(f{1});
  assert(numel(d) == 1 && d.bytes > 1000, '%s missing or empty', f{1});
  fid = fopen(f{1}, 'r'); magic = fread(fid, 8, 'uint8')'; fclose(fid);
  assert(isequal(magic, [137 80 78 71 13 10 26 10]), '%s is not a PNG file', f{1});
end

% Without a graphics toolkit the helpers say so, write nothing and return
% false, so the demo goes on.
mkdir('shadow');
fid = fopen(fullfile('shadow', 'available_graphics_toolkits.m'), 'w');
fprintf(fid, 'function k = available_graphics_toolkits()\n  k = {};\nend\n');
fclose(fid);
state = warning('off', 'all');   % the stand-in shadows a built-in function
addpath(fullfile(pwd, 'shadow'));
warning(state);
text = evalc('ok = demo_plot_confusion(''none.png'', C, names(1:L), ''no toolkit'');');
rmpath(fullfile(pwd, 'shadow'));
assert(~ok && ~exist('none.png', 'file'));
assert(~isempty(strfind(text, 'No graphics toolkit is available')), text);
disp('test_pictures passed');
