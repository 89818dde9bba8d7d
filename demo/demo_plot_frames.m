function [ok, panels] = demo_plot_frames(file, truth, probs, names, titleText)
% DEMO_PLOT_FRAMES  Picture of one sequence labelled per frame.
%   OK = DEMO_PLOT_FRAMES(FILE, TRUTH, PROBS, NAMES, TITLE) saves a PNG file
%   with two panels over the same frame axis: on top the true label of every
%   frame (TRUTH, 0-based) and the label the model chose (the most probable
%   one); below the probability of each label over the frames (PROBS,
%   labels x frames, as quorvel('getResults') returns it for crf and ldcrf).
%   NAMES holds one name per label. OK is false when no picture could be
%   made. PANELS holds the final positions of the two panels, one row each
%   ([left bottom width height], figure units): the same left and width.
  ok = false;
  panels = [];
  h = demo_figure();
  if isempty(h), return; end
  L = size(probs, 1);
  t = 1:size(probs, 2);
  [~, best] = max(probs, [], 1);
  frames = [1, max(t(end), 2)];
  % Both panels get the same left edge and width, fixed here, and their
  % keys are drawn in the margin on the right in axes of their own: a
  % legend would narrow its panel (or cover it), and frame n would no
  % longer be at the same place in both.
  left = 0.14; width = 0.62; keyLeft = left + width + 0.03;
  top = axes('Position', [left, 0.56, width, 0.36]);
  lines = plot(top, t, double(truth(:)'), 'k-', 'LineWidth', 2); hold(top, 'on');
  lines(2) = plot(top, t, best - 1, 'r--', 'LineWidth', 1);
  hold(top, 'off');
  set(top, 'YTick', 0:L - 1, 'YTickLabel', tick_names(names, L), 'XTickLabel', {});
  ylim(top, [-0.5, L - 0.5]); xlim(top, frames);
  title(top, titleText);
  bottom = axes('Position', [left, 0.12, width, 0.36]);
  curves = plot(bottom, t, probs', 'LineWidth', 1.5);
  ylim(bottom, [0, 1]); xlim(bottom, frames);
  xlabel(bottom, 'frame'); ylabel(bottom, 'probability');
  draw_key([keyLeft, 0.56, 0.22, 0.36], lines, {'true label', 'chosen label'});
  draw_key([keyLeft, 0.12, 0.22, 0.36], curves, tick_names(names, L));
  panels = [get(top, 'Position'); get(bottom, 'Position')];
  ok = demo_save_figure(h, file);
end

function draw_key(position, lines, labels)
  % A key in invisible axes at position: a short stretch of each line's
  % style, then its label, one row per line from the top.
  a = axes('Position', position, 'Visible', 'off');
  n = numel(lines);
  xlim(a, [0 1]); ylim(a, [0 max(n, 4)]);
  hold(a, 'on');
  for k = 1:n
    y = max(n, 4) - k + 0.5;
    plot(a, [0.02 0.2], [y y], 'Color', get(lines(k), 'Color'), ...
         'LineStyle', get(lines(k), 'LineStyle'), 'LineWidth', get(lines(k), 'LineWidth'));
    text(0.26, y, labels{k}, 'Parent', a, 'VerticalAlignment', 'middle');
  end
  hold(a, 'off');
end

function t = tick_names(names, L)
  % "k name", k 0-based as in the reports.
  t = arrayfun(@(k) sprintf('%d %s', k, names{k + 1}), 0:L - 1, 'UniformOutput', false);
end
