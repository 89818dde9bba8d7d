function ok = demo_plot_frames(file, truth, probs, names, titleText)
% DEMO_PLOT_FRAMES  Picture of one sequence labelled per frame.
%   OK = DEMO_PLOT_FRAMES(FILE, TRUTH, PROBS, NAMES, TITLE) saves a PNG file
%   with two panels: on top the true label of every frame (TRUTH, 0-based)
%   and the label the model chose (the most probable one); below the
%   probability of each label over the frames (PROBS, labels x frames, as
%   quorvel('getResults') returns it for crf and ldcrf). NAMES holds one
%   name per label. OK is false when no picture could be made.
  ok = false;
  h = demo_figure();
  if isempty(h), return; end
  L = size(probs, 1);
  t = 1:size(probs, 2);
  [~, best] = max(probs, [], 1);
  subplot(2, 1, 1);
  plot(t, double(truth(:)'), 'k-', 'LineWidth', 2); hold on;
  plot(t, best - 1, 'r--', 'LineWidth', 1);
  hold off;
  set(gca, 'YTick', 0:L - 1, 'YTickLabel', names);
  ylim([-0.5, L - 0.5]); xlim([1, max(t(end), 2)]);
  legend({'true label', 'chosen label'}, 'Location', 'eastoutside');
  title(titleText);
  subplot(2, 1, 2);
  plot(t, probs', 'LineWidth', 1.5);
  ylim([0, 1]); xlim([1, max(t(end), 2)]);
  xlabel('frame'); ylabel('probability');
  legend(names, 'Location', 'eastoutside');
  ok = demo_save_figure(h, file);
end
