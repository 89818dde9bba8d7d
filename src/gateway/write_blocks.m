function write_blocks(filename, blocks)
% WRITE_BLOCKS  Write matrices as a file of matrix blocks (quorvel data files).
%
%   WRITE_BLOCKS(FILENAME, BLOCKS) writes the cell array BLOCKS, one block per
%   cell in order: a header line "height,width", then one line per row with
%   the row's values separated by commas. Integer-valued matrices (and every
%   integer class, such as int32) are written as integers, other values with
%   17 significant digits, so READ_BLOCKS and quorvel's loadData read back
%   exactly what was written. An existing file is replaced.
%
%   WRITE_BLOCKS(FILENAME, LABELS) with a numeric vector LABELS writes a
%   sequence-labels file instead: one integer per line.
%
%   What quorvel expects in each file (one entry per sequence, same order):
%     features       raw features x frames (one column per frame)
%     frame labels   frames x 1, integers 0, 1, 2, ... (crf, ldcrf)
%     sequence labels  one integer 0, 1, 2, ... per sequence (hcrf, ghcrf)
%
%   Example: two sequences of 3 raw features, 4 and 2 frames
%     X = {rand(3, 4), rand(3, 2)};
%     Y = {[0; 0; 1; 1], [1; 0]};
%     write_blocks('my.features', X);
%     write_blocks('my.labels', Y);
%     write_blocks('my.seqlabels', [1 0]);
%     quorvel('loadData', 'my.features', 'my.labels', 'my.seqlabels');
%
%   See also READ_BLOCKS, QUORVEL.
  if nargin ~= 2
    error('write_blocks:usage', 'write_blocks: usage: write_blocks(FILENAME, BLOCKS)');
  end
  if isnumeric(blocks) || islogical(blocks)
    v = double(blocks(:));
    if any(~isfinite(v)) || any(v ~= round(v))
      error('write_blocks:notInteger', 'write_blocks: sequence labels must be integers');
    end
    text = sprintf('%d\n', v);
  elseif iscell(blocks)
    parts = cell(1, numel(blocks));
    for k = 1:numel(blocks)
      parts{k} = block_text(blocks{k}, k);
    end
    text = [parts{:}];
  else
    error('write_blocks:badBlocks', 'write_blocks: BLOCKS must be a cell array of matrices or a vector of labels');
  end
  fid = fopen(filename, 'w');
  if fid < 0
    error('write_blocks:cannotOpen', 'write_blocks: cannot open %s for writing', filename);
  end
  count = fwrite(fid, text, 'char');
  fclose(fid);
  if count ~= numel(text)
    error('write_blocks:writeFailed', 'write_blocks: could not write all of %s', filename);
  end
end

function text = block_text(m, k)
  if ~(isnumeric(m) || islogical(m)) || ~isreal(m) || ndims(m) > 2
    error('write_blocks:badBlock', 'write_blocks: block %d is not a real numeric matrix', k);
  end
  d = double(m);
  if any(~isfinite(d(:)))
    error('write_blocks:notFinite', 'write_blocks: block %d holds NaN or Inf', k);
  end
  [h, w] = size(d);
  if isinteger(m) || islogical(m) || all(d(:) == round(d(:)) & abs(d(:)) < 1e15)
    fmt = '%d';
  else
    fmt = '%.17g';
  end
  if w == 0
    rows = repmat(sprintf('\n'), 1, h);   % a line per row, even without values
  else
    rowfmt = [repmat([fmt ','], 1, w - 1) fmt '\n'];
    rows = sprintf(rowfmt, d.');
  end
  text = [sprintf('%d,%d\n', h, w) rows];
end
