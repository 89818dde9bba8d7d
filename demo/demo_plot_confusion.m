function [ok, shown] = demo_plot_confusion(file, C, names, titleText)
% DEMO_PLOT_CONFUSION  Picture of a confusion matrix.
%   OK = DEMO_PLOT_CONFUSION(FILE, C, NAMES, TITLE) saves a PNG file showing
%   C (true label in rows, chosen label in columns, as counts) as a grid of
%   cells. Each cell is shaded by its share of its row (the fraction of the
%   items of that true label chosen as that column's label, so the shading
%   shows the errors whatever the class sizes) and holds its count. Labels
%   are numbered from 0, as in the reports; NAMES, when not empty, holds one
%   name per label, written beside the number. OK is false when no picture
%   could be made. SHOWN holds what the picture shows: share (the shading,
%   L x L) and ticks (the tick labels).
  ok = false;
  shown = struct('share', [], 'ticks', {{}});
  h = demo_figure();
  if isempty(h), return; end
  L = size(C, 1);
  rows = sum(C, 2);
  share = C ./ max(rows, 1);           % a row without items stays 0
  imagesc(share, [0 1]);
  colormap(flipud(gray(64)));
  bar = colorbar();
  ylabel(bar, 'share of the true label''s items');
  axis equal tight;
  ticks = arrayfun(@(k) sprintf('%d', k), 0:L - 1, 'UniformOutput', false);
  if ~isempty(names)
    ticks = cellfun(@(t, n) label_text(t, n), ticks, names(:)', 'UniformOutput', false);
  end
  set(gca, 'XTick', 1:L, 'XTickLabel', ticks, 'YTick', 1:L, 'YTickLabel', ticks);
  xlabel('chosen label'); ylabel('true label');
  title(titleText);
  for r = 1:L
    for c = 1:L
      if C(r, c) > 0
        if share(r, c) > 0.5, colour = 'w'; else, colour = 'k'; end
        text(c, r, sprintf('%d', C(r, c)), 'HorizontalAlignment', 'center', 'Color', colour);
      end
    end
  end
  shown = struct('share', share, 'ticks', {ticks});
  ok = demo_save_figure(h, file);
end

function t = label_text(number, name)
  % The number alone when the name says nothing more.
  if strcmp(number, name), t = number; else, t = [number ' ' name]; end
end
