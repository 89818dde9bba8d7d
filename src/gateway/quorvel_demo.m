function quorvel_demo(seeds)
% QUORVEL_DEMO  Run the quorvel demo, writing its files into the current folder.
%
%   QUORVEL_DEMO trains crf and ldcrf on the gesturephase data and hcrf on
%   the japvowels data bundled with quorvel, prints the accuracies beside
%   the majority-class baselines, and writes its pictures
%   (ldcrf_sequence.png, hcrf_confusion.png) and the saved hcrf model
%   (hcrf_model.txt, hcrf_features.txt, hcrf_model.mat) into the current
%   folder. Change to a folder you can write to first:
%
%     pkg load quorvel
%     cd(tempdir); quorvel_demo
%
%   The demo scripts and data stay where quorvel is installed; the module's
%   own toolbox and data set are cleared at the end. It takes a few
%   minutes: every model is trained with the seeds 1 to 5.
%   QUORVEL_DEMO(SEEDS) uses the given "randomSeed" values instead
%   (quorvel_demo(1): under a minute).
%
%   See also QUORVEL, QUORVEL_FIT.

  here = fileparts(mfilename('fullpath'));
  % Installed package: demo/ beside this file; source tree: demo/ at the
  % top, two folders up from src/gateway and from build/mex.
  candidates = {fullfile(here, 'demo'), fullfile(here, '..', 'demo'), ...
                fullfile(here, '..', '..', 'demo')};
  folder = '';
  for k = 1:numel(candidates)
    if exist(fullfile(candidates{k}, 'demo_quorvel.m'), 'file')
      folder = candidates{k};
      break;
    end
  end
  if isempty(folder)
    error('quorvel:noDemo', 'quorvel_demo: the demo scripts (demo_quorvel.m) are not installed beside %s.', here);
  end
  % The demo folder goes on the path for the run only; the script runs in
  % this function's workspace, so the caller's variables stay untouched,
  % and in the current folder, where it writes its files.
  onPath = any(strcmp(strsplit(path(), pathsep()), folder));
  if ~onPath
    addpath(folder);
  end
  if nargin < 1
    clear seeds;                     % the demo's own choice
  end
  try
    demo_quorvel;
  catch err
    if ~onPath, rmpath(folder); end
    rethrow(err);
  end
  if ~onPath
    rmpath(folder);
  end
end
