function blocks = read_blocks(filename)
% READ_BLOCKS  Read a file of matrix blocks (the quorvel data-file format).
%
%   BLOCKS = READ_BLOCKS(FILENAME) returns a 1 x N cell of double matrices,
%   one per block of the file. A block is a header line "height,width"
%   followed by height lines of width comma-separated values; the blocks
%   follow one another with nothing in between. Reading stops at the end of
%   the file or at the first line that is not a block header.
%
%   This is the format of quorvel's features files (one block of raw
%   features x frames per sequence), frame-label files (one block of
%   frames x 1 per sequence), model weights and features files. A
%   sequence-labels file holds one integer per line: read it with LOAD.
%
%   Example
%     X = read_blocks('data/japvowels/train.features');   % 1 x 270 cell
%     size(X{1})                                          % 12 x frames
%
%   See also WRITE_BLOCKS, QUORVEL.
  fid = fopen(filename, 'r');
  if fid < 0
    error('read_blocks:cannotOpen', 'read_blocks: cannot open %s', filename);
  end
  cleaner = onCleanup(@() fclose(fid));
  blocks = {};
  while true
    header = fgetl(fid);
    if ~ischar(header), break; end
    hw = sscanf(header, '%d,%d');
    if numel(hw) ~= 2 || any(hw < 0), break; end
    m = zeros(hw(1), hw(2));
    for r = 1:hw(1)
      line = fgetl(fid);
      if ~ischar(line)
        error('read_blocks:truncated', 'read_blocks: %s ends inside block %d', filename, numel(blocks) + 1);
      end
      v = sscanf(line, '%f,');
      if numel(v) ~= hw(2)
        error('read_blocks:badRow', 'read_blocks: %s: block %d, row %d holds %d values instead of %d', ...
              filename, numel(blocks) + 1, r, numel(v), hw(2));
      end
      m(r, :) = v';
    end
    blocks{end + 1} = m; %#ok<AGROW>
  end
end
