function labels = demo_argmax(probs)
% DEMO_ARGMAX  The 0-based row of the largest entry of every column.
%   LABELS = DEMO_ARGMAX(PROBS) turns a labels x frames probability matrix
%   (quorvel('getResults') of crf and ldcrf) into the chosen frame labels.
  [~, i] = max(probs, [], 1);
  labels = i - 1;
end
