function ok = demo_save_figure(h, file)
% DEMO_SAVE_FIGURE  Save figure H as the PNG file FILE and close it.
%   OK = DEMO_SAVE_FIGURE(H, FILE) is true when FILE was written.
  ok = false;
  try
    if exist('OCTAVE_VERSION', 'builtin') && strcmp(graphics_toolkit(h), 'gnuplot')
      device = '-dpngcairo';   % needs no Ghostscript, unlike -dpng
    else
      device = '-dpng';
    end
    % print warns that Ghostscript is missing even for formats without it.
    state = warning('off', 'all');
    restore = onCleanup(@() warning(state));
    print(h, device, '-r100', file);
    clear restore;
    d = dir(file);
    ok = ~isempty(d) && d.bytes > 0;
  catch err
    fprintf('Could not save %s: %s\n', file, err.message);
  end
  close(h);
  if ok
    fprintf('picture saved: %s\n', file);
  end
end
