% DEMO_MODULES  normbound and dendrix on the Japanese Vowels data.
%
%   Each utterance is summarised by the mean and standard deviation of its
%   12 cepstrum coefficients (24 values). dendrix grows a Gini tree on the
%   training utterances and labels the test ones; normbound fits, for one
%   speaker against the rest, least squares under a bound on the L1 norm of
%   the coefficients, and shows how the bound selects few features.
%   Note the orientation: dendrix and normbound take one sample per ROW,
%   quorvel one frame per COLUMN.
%
%   Run it with the modules on the path:
%     addpath('../build/mex'); demo_modules        % CMake build
%     pkg load quorvel; demo_modules               % Octave package

here = fileparts(mfilename('fullpath'));
jv = @(f) fullfile(here, '..', 'data', 'japvowels', f);
summary = @(blocks) cell2mat(cellfun(@(x) [mean(x, 2); std(x, 0, 2)]', blocks(:), 'UniformOutput', false));
Xtr = summary(read_blocks(jv('train.features'))); ytr = load(jv('train.seqlabels'));
Xte = summary(read_blocks(jv('test.features')));  yte = load(jv('test.seqlabels'));
baseline = 100 * max(histc(yte(:), 0:8)) / numel(yte);

fprintf('\n=== dendrix: Gini tree over %d utterances, %d features ===\n', size(Xtr, 1), size(Xtr, 2));
T = dendrix(Xtr, ytr(:) + 1, 9, 0);        % labels 1..9, all features at every split
pred = dendrix(T, Xte) - 1;
fprintf('tree of %d nodes; test accuracy %.1f %% (majority-class baseline %.1f %%)\n', ...
        size(T, 2), 100 * mean(pred == yte(:)), baseline);

fprintf('\n=== normbound: speaker 1 against the rest, L1-bounded least squares ===\n');
mu = mean(Xtr); sd = std(Xtr);
Z = (Xtr - repmat(mu, size(Xtr, 1), 1)) ./ repmat(sd, size(Xtr, 1), 1);
Zte = (Xte - repmat(mu, size(Xte, 1), 1)) ./ repmat(sd, size(Xte, 1), 1);
target = 2 * (ytr(:) == 0) - 1;
isSpeaker = yte(:) == 0;
fprintf('always answering "rest" is right for %.1f %% of the test utterances\n', 100 * mean(~isSpeaker));
for t = [0.5 1 2 4]
  beta = normbound(Z, target - mean(target), t);
  hit = (Zte * beta + mean(target)) > 0;
  fprintf(['bound %.1f: %2d non-zero coefficients, |beta|_1 = %.3f, accuracy %.1f %%, ' ...
           'finds %d of the %d utterances of speaker 1\n'], ...
          t, nnz(beta), sum(abs(beta)), 100 * mean(hit == isSpeaker), nnz(hit & isSpeaker), nnz(isSpeaker));
end
