% The files saveModel and test write: a failed write is an identified error
% naming the file, and the old files stay as they were; devices and links
% are written through, not replaced.
fx = make_fixtures();
wf = 'quorvel:writeFailed';
quorvel('createToolbox', 'crf'); quorvel('set', 'debugLevel', 0);
quorvel('loadData', fx.features, fx.labels);
quorvel('train');
quorvel('saveModel', 'm.txt', 'f.txt');
m0 = fileread('m.txt'); f0 = fileread('f.txt');
quorvel('test', 'out.txt', 'stats.txt');
out0 = fileread('out.txt'); stats0 = fileread('stats.txt');
% Temporary files: none left beside the outputs, whatever happened.
no_leftovers = @() assert(isempty(glob('*.tmp-*')), strjoin(glob('*.tmp-*'), ' '));

% One path for both files: refused before anything is written.
assert_error_id('quorvel(''saveModel'', ''same.txt'', ''same.txt'')', ...
  'quorvel: Quorvel: The model and features files must be two different files (''same.txt'').', 'quorvel:sameFile');
assert_error_id('quorvel(''saveModel'', ''m.txt'', ''./m.txt'')', ...
  'quorvel: Quorvel: The model and features files must be two different files (''m.txt'').', 'quorvel:sameFile');
assert(~exist('same.txt', 'file'));
assert(strcmp(fileread('m.txt'), m0));

% A missing folder, a full device: the error names the file and the reason.
assert_error_id('quorvel(''saveModel'', ''nodir/m.txt'', ''f.txt'')', ...
  'quorvel: Quorvel: Cannot create the model file ''nodir/m.txt'': No such file or directory; no file was replaced.', wf);
assert_error_id('quorvel(''saveModel'', ''m.txt'', ''/dev/full'')', ...
  'quorvel: Quorvel: Cannot write the features file ''/dev/full'': No space left on device; no file was replaced.', wf);
assert(strcmp(fileread('m.txt'), m0));   % the model file waited for the features file
assert_error_id('quorvel(''test'', ''/dev/full'')', ...
  'quorvel: Quorvel: Cannot write the output file ''/dev/full'': No space left on device; no file was replaced.', wf);
assert_error_id('quorvel(''test'', ''out.txt'', ''nodir/stats.txt'')', ...
  'quorvel: Quorvel: Cannot create the statistics file ''nodir/stats.txt'': No such file or directory; no file was replaced.', wf);
assert(strcmp(fileread('out.txt'), out0));
no_leftovers();

% /dev/null stays a device; a link stays a link and its target is replaced.
quorvel('saveModel', '/dev/null', '/dev/null');
quorvel('test', '/dev/null', '/dev/null');
[~, t] = system('stat -c %F /dev/null');
assert(strcmp(strtrim(t), 'character special file'), t);
mkdir('real');
system('ln -s real/m.txt mlink');
quorvel('saveModel', 'mlink', 'f2.txt');
[~, t] = system('stat -c %F mlink');
assert(strcmp(strtrim(t), 'symbolic link'), t);
assert(strcmp(fileread('real/m.txt'), m0));
% The statistics file keeps its old reports before the new one.
quorvel('test', 'out.txt', 'stats.txt');
assert(strcmp(fileread('stats.txt'), [stats0 stats0]));
no_leftovers();

% A read-only folder and a full disk: a small tmpfs, as root only.
[st, uid] = system('id -u');
if st ~= 0 || str2double(uid) ~= 0
  printf('skipped: the read-only folder and full disk cases need root (they mount a tmpfs)\n');
  return;
end
mkdir('small');
small = fullfile(pwd, 'small');
if system(sprintf('mount -t tmpfs -o size=256k tmpfs %s 2>/dev/null', small)) ~= 0
  printf('skipped: the read-only folder and full disk cases could not mount a tmpfs\n');
  return;
end
unwind_protect
  sm = fullfile(small, 'm.txt'); sf = fullfile(small, 'f.txt'); so = fullfile(small, 'out.txt');
  quorvel('saveModel', sm, sf);
  quorvel('test', so);
  o0 = fileread(so);
  % Fill the disk: the old model must survive a save that cannot complete.
  system(sprintf('dd if=/dev/zero of=%s bs=4k 2>/dev/null', fullfile(small, 'fill')));
  quorvel('set', 'maxIterations', 3); quorvel('train');  % other weights
  assert_error_id('quorvel(''saveModel'', sm, sf)', ...
    ['quorvel: Quorvel: Cannot write the model file ''' sm ''': No space left on device; no file was replaced.'], wf);
  assert_error_id('quorvel(''test'', so)', ...
    ['quorvel: Quorvel: Cannot write the output file ''' so ''': No space left on device; no file was replaced.'], wf);
  assert(strcmp(fileread(sm), m0) && strcmp(fileread(sf), f0) && strcmp(fileread(so), o0));
  assert(isempty(glob(fullfile(small, '*.tmp-*'))));
  quorvel('createToolbox', 'crf'); quorvel('loadModel', sm, sf);   % still loads
  % A read-only folder.
  delete(fullfile(small, 'fill'));
  assert(system(sprintf('mount -o remount,ro %s', small)) == 0);
  assert_error_id('quorvel(''saveModel'', sm, sf)', ...
    ['quorvel: Quorvel: Cannot create the model file ''' sm ''': Read-only file system; no file was replaced.'], wf);
  assert(strcmp(fileread(sm), m0));
unwind_protect_cleanup
  system(sprintf('umount %s', small));
end_unwind_protect
printf('checked on a full tmpfs and a read-only one\n');
