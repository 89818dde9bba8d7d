function f = make_fixtures()
% MAKE_FIXTURES  Writes a small labelled data set in the working folder.
%   Three sequences of 2 raw features; frame labels 0/1 follow the sign of
%   the first feature, sequence labels 0, 1, 1.
  f.features = fullfile(pwd, 'fx.features');
  f.labels = fullfile(pwd, 'fx.labels');
  f.seqlabels = fullfile(pwd, 'fx.seqlabels');
  X = {[1 2 -1 -2 1; 0.5 0.1 0.3 0.2 0.9], [-1 -1 2 3; 1 0 1 0], [2 -3 1 1 -1 2; 0 0 1 1 0 0]};
  fid = fopen(f.features, 'w'); fl = fopen(f.labels, 'w');
  for i = 1:numel(X)
    x = X{i};
    fprintf(fid, '%d,%d\n', rows(x), columns(x));
    for r = 1:rows(x)
      fprintf(fid, '%s\n', strjoin(arrayfun(@(v) sprintf('%g', v), x(r, :), 'UniformOutput', false), ','));
    end
    y = double(x(1, :) > 0);
    fprintf(fl, '%d,1\n', numel(y));
    fprintf(fl, '%d\n', y);
  end
  fclose(fid); fclose(fl);
  fs = fopen(f.seqlabels, 'w'); fprintf(fs, '0\n1\n1\n'); fclose(fs);
  f.X = X;
end
