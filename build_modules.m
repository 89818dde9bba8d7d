function outdir = build_modules(outdir)
% BUILD_MODULES  Compile quorvel, normbound and dendrix with the host's MEX.
%
%   BUILD_MODULES compiles the three modules from the C++17 sources of this
%   source tree with MEX alone (no CMake, no make) into the folder "mex" of
%   the source tree, and copies their help files, the data-file helpers
%   READ_BLOCKS and WRITE_BLOCKS and the functions QUORVEL_FIT,
%   QUORVEL_PREDICT, QUORVEL_SELECT and QUORVEL_DEMO beside them.
%   BUILD_MODULES(OUTDIR) puts them into OUTDIR instead (created if needed).
%   D = BUILD_MODULES(...) returns the folder. Afterwards:
%
%     addpath(D);          % or savepath after it, to keep it
%     help quorvel
%
%   Works in MATLAB (any supported C++ compiler that knows C++17; run
%   "mex -setup C++" once if MEX has no compiler yet) and in GNU Octave
%   (where MEX is "mkoctfile --mex"; the Debian/Ubuntu package octave-dev
%   provides it). Compiling takes about a minute: every source is compiled
%   one after another.

  here = fileparts(mfilename('fullpath'));
  if nargin < 1 || isempty(outdir)
    outdir = fullfile(here, 'mex');
  end
  if ~exist(outdir, 'dir')
    [ok, msg] = mkdir(outdir);
    if ~ok
      error('build_modules:mkdir', 'build_modules: cannot create %s: %s', outdir, msg);
    end
  end
  isOctave = exist('OCTAVE_VERSION', 'builtin') ~= 0;

  qsrc = quorvel_sources(fullfile(here, 'src'));
  [qdefs, qlink] = quorvel_needs(qsrc);
  % name, include folder, sources, compiler flags, defines, linker flags, libraries
  modules = { ...
    {'quorvel', fullfile(here, 'src'), qsrc, {}, qdefs, qlink.ld, qlink.libs}, ...
    {'normbound', fullfile(here, 'modules', 'normbound'), ...
     sources_in(fullfile(here, 'modules', 'normbound')), {}, {}, {}, {}}, ...
    {'dendrix', fullfile(here, 'modules', 'dendrix'), ...
     sources_in(fullfile(here, 'modules', 'dendrix')), {'-ffp-contract=off'}, {}, {}, {}}};

  for k = 1:numel(modules)
    [name, inc, files, cflags, defs, ldflags, libs] = modules{k}{:};
    fprintf('build_modules: compiling %s (%d sources)\n', name, numel(files));
    if isOctave
      % mkoctfile takes its optimisation flags from CXXFLAGS when it is set;
      % without -g the build is faster and the MEX file smaller.
      oldFlags = getenv('CXXFLAGS');
      if isempty(oldFlags)
        setenv('CXXFLAGS', '-O2');
      end
      restore = onCleanup(@() setenv('CXXFLAGS', oldFlags));
      args = [{'-std=c++17'}, cflags, defs, {['-I' inc]}, ldflags, files, libs, ...
              {'-o', fullfile(outdir, [name '.mex'])}];
      mex(args{:});
      clear restore;
    else
      % MATLAB: add the C++17 switch to the compiler's own flags.
      if ispc
        flags = {'COMPFLAGS=$COMPFLAGS /std:c++17'};
      else
        flags = {['CXXFLAGS=$CXXFLAGS -std=c++17' sprintf(' %s', cflags{:})]};
        if ~isempty(ldflags)
          flags{end + 1} = ['LDFLAGS=$LDFLAGS' sprintf(' %s', ldflags{:})]; %#ok<AGROW>
        end
      end
      args = [flags, defs, {'-O', ['-I' inc], '-outdir', outdir, '-output', name}, files, libs];
      mex(args{:});
    end
  end

  % Help files beside the MEX files (so "help quorvel" works), the
  % data-file helpers and the functions over the module.
  extras = {fullfile(here, 'src', 'gateway', 'quorvel.m'), ...
            fullfile(here, 'modules', 'normbound', 'normbound.m'), ...
            fullfile(here, 'modules', 'dendrix', 'dendrix.m'), ...
            fullfile(here, 'src', 'gateway', 'read_blocks.m'), ...
            fullfile(here, 'src', 'gateway', 'write_blocks.m'), ...
            fullfile(here, 'src', 'gateway', 'quorvel_fit.m'), ...
            fullfile(here, 'src', 'gateway', 'quorvel_predict.m'), ...
            fullfile(here, 'src', 'gateway', 'quorvel_select.m'), ...
            fullfile(here, 'src', 'gateway', 'quorvel_demo.m')};
  for k = 1:numel(extras)
    [ok, msg] = copyfile(extras{k}, outdir);
    if ~ok
      error('build_modules:copy', 'build_modules: cannot copy %s: %s', extras{k}, msg);
    end
  end
  fprintf('build_modules: done; now run  addpath(''%s'')\n', outdir);
  if nargout == 0
    clear outdir;
  end
end

function [defs, link] = quorvel_needs(files)
  % What some sources need, found by looking at them: liblbfgs for the lbfgs
  % optimiser, libdl for symbol look-ups, and on Linux the linker's --wrap
  % of the C printf family, which sends that output through the host.
  text = '';
  for k = 1:numel(files)
    text = [text, fileread(files{k})]; %#ok<AGROW>
  end
  defs = {};
  link.ld = {};
  link.libs = {};
  if ~isempty(strfind(text, '<lbfgs.h>')), link.libs{end + 1} = '-llbfgs'; end
  if ~isempty(strfind(text, '<dlfcn.h>')) && isunix, link.libs{end + 1} = '-ldl'; end
  if ~isempty(strfind(text, '__wrap_printf')) && isunix && ~ismac
    defs = {'-DQUORVEL_WRAP_STDIO=1'};
    wrapped = {'printf', 'vprintf', 'puts', 'putchar', '__printf_chk', '__vprintf_chk'};
    link.ld = cellfun(@(f) ['-Wl,--wrap=' f], wrapped, 'UniformOutput', false);
  end
end

function files = quorvel_sources(src)
  % The subsystems that make up the quorvel module (as in the CMake build).
  files = {};
  subsystems = {'data', 'model', 'features', 'inference', 'objectives', ...
                'optimizers', 'toolbox', 'gateway'};
  for k = 1:numel(subsystems)
    files = [files, sources_below(fullfile(src, subsystems{k}))]; %#ok<AGROW>
  end
end

function files = sources_in(folder)
  d = dir(fullfile(folder, '*.cpp'));
  files = sort(cellfun(@(n) fullfile(folder, n), {d.name}, 'UniformOutput', false));
end

function files = sources_below(folder)
  % Every .cpp file in folder and its subfolders, in a fixed order.
  files = sources_in(folder);
  d = dir(folder);
  for k = 1:numel(d)
    if d(k).isdir && d(k).name(1) ~= '.'
      files = [files, sources_below(fullfile(folder, d(k).name))]; %#ok<AGROW>
    end
  end
  files = sort(files);
end
