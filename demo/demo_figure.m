function h = demo_figure()
% DEMO_FIGURE  An invisible figure for saving pictures, or [] without graphics.
%   H = DEMO_FIGURE() returns a new invisible figure. In Octave it selects
%   the gnuplot toolkit when it is available (it works without a display).
%   When no graphics toolkit can be used it prints why and returns [], and
%   the caller skips its picture.
  h = [];
  if exist('OCTAVE_VERSION', 'builtin')
    kits = available_graphics_toolkits();
    if isempty(kits)
      fprintf('No graphics toolkit is available (on Debian: apt-get install gnuplot-nox fonts-freefont-otf): pictures are skipped.\n');
      return;
    end
    if any(strcmp(kits, 'gnuplot'))
      % Octave warns at length that gnuplot is not its preferred toolkit.
      state = warning('off', 'all');
      graphics_toolkit('gnuplot');
      warning(state);
    end
  elseif ~usejava('awt') && ~usejava('jvm')
    fprintf('No graphics are available in this session: pictures are skipped.\n');
    return;
  end
  try
    % 10 x 6 inches, saved at 100 dots per inch: 1000 x 600 pixels.
    h = figure('visible', 'off', 'paperunits', 'inches', 'paperposition', [0 0 10 6]);
  catch err
    fprintf('Cannot open a figure (%s): pictures are skipped.\n', err.message);
    h = [];
  end
end
