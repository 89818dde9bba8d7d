function ok = demo_plot_confusion(file, C, names, titleText)
% DEMO_PLOT_CONFUSION  Picture of a confusion matrix.
%   OK = DEMO_PLOT_CONFUSION(FILE, C, NAMES, TITLE) saves a PNG file showing
%   C (true label in rows, chosen label in columns, as counts) as a grid of
%   shaded cells with the count written in each non-empty cell. NAMES holds
%   one name per label. OK is false when no picture could be made.
  ok = false;
  h = demo_figure();
  if isempty(h), return; end
  L = size(C, 1);
  imagesc(C);
  colormap(flipud(gray(64)));
  axis equal tight;
  set(gca, 'XTick', 1:L, 'XTickLabel', names, 'YTick', 1:L, 'YTickLabel', names);
  xlabel('chosen label'); ylabel('true label');
  title(titleText);
  top = max(C(:));
  for r = 1:L
    for c = 1:L
      if C(r, c) > 0
        if C(r, c) > top / 2, colour = 'w'; else, colour = 'k'; end
        text(c, r, sprintf('%d', C(r, c)), 'HorizontalAlignment', 'center', 'Color', colour);
      end
    end
  end
  ok = demo_save_figure(h, file);
end
