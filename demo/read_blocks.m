function blocks = read_blocks(filename)
% READ_BLOCKS  Read a file of matrix blocks (the quorvel data-file format).
%   BLOCKS = READ_BLOCKS(FILENAME) returns a 1 x N cell of matrices: each
%   block is a line "height,width" followed by height lines of width
%   comma-separated values.
  fid = fopen(filename, 'r');
  if fid < 0
    error('read_blocks: cannot open %s', filename);
  end
  blocks = {};
  while true
    header = fgetl(fid);
    if ~ischar(header), break; end
    hw = sscanf(header, '%d,%d');
    if numel(hw) ~= 2, break; end
    m = zeros(hw(1), hw(2));
    for r = 1:hw(1)
      m(r, :) = sscanf(fgetl(fid), '%f,')';
    end
    blocks{end + 1} = m; %#ok<AGROW>
  end
  fclose(fid);
end
