% DEMO_MODULES  normbound and dendrix on the Japanese Vowels data.
%
%   Each utterance is summarised by the mean and standard deviation of its
%   12 cepstrum coefficients (24 values). dendrix grows a Gini tree on the
%   training utterances and labels the test ones; normbound fits, for one
%   speaker against the rest, least squares under a bound on the L1 norm of
%   the coefficients, and shows how the bound selects few features.
%
%   Run from this folder with the MEX folder on the path:
%     addpath('../build/mex'); demo_modules

here = fileparts(mfilename('fullpath'));
jv = @(f) fullfile(here, '..', 'data', 'japvowels', f);
summary = @(blocks) cell2mat(cellfun(@(x) [mean(x, 2); std(x, 0, 2)]', blocks(:), 'UniformOutput', false));
Xtr = summary(read_blocks(jv('train.features'))); ytr = load(jv('train.seqlabels'));
Xte = summary(read_blocks(jv('test.features')));  yte = load(jv('test.seqlabels'));

printf('\n=== dendrix: Gini tree over %d utterances, %d features ===\n', rows(Xtr), columns(Xtr));
T = dendrix(Xtr, ytr(:) + 1, 9, 0);        % labels 1..9, all features at every split
pred = dendrix(T, Xte) - 1;
printf('tree of %d nodes; test accuracy %.1f %% (chance 11.1 %%)\n', columns(T), 100 * mean(pred == yte(:)));

printf('\n=== normbound: speaker 0 against the rest, L1-bounded least squares ===\n');
mu = mean(Xtr); sd = std(Xtr);
Z = (Xtr - mu) ./ sd; target = 2 * (ytr(:) == 0) - 1;
for t = [0.5 1 2 4]
  beta = normbound(Z, target - mean(target), t);
  score = ((Xte - mu) ./ sd) * beta + mean(target);
  printf('bound %.1f: %2d non-zero coefficients, |beta|_1 = %.3f, test accuracy %.1f %%\n', ...
         t, nnz(beta), sum(abs(beta)), 100 * mean((score > 0) == (yte(:) == 0)));
end
