// The figures of a finished test as values: predicted labels, confusion
// matrix, and precision, recall and F1 per label and overall. Built from
// what test() left in the sequences; host free.
#pragma once

#include <string>
#include <vector>

#include "data/DataSet.h"

class Toolbox;

struct TestSummary {
  // K: labels counted (states for crf, state labels for ldcrf, sequence
  // labels for hcrf), widened to the largest true label + 1.
  int labels = 0;
  bool perFrame =
      false;  // true: one label per frame (crf, ldcrf); false: one per sequence (hcrf, ghcrf)
  // Per sequence, the estimated labels: one per frame, or the one sequence label.
  std::vector<std::vector<int>> predicted;
  // K x K counts, column-major: entry (t, e) at t + e * K counts items with
  // true label t estimated as e (both within 0..K-1).
  std::vector<long long> confusion;
  // Per label k, fractions in [0, 1]: precision = detected / estimated as k,
  // recall = detected / truly k, F1 their harmonic mean; 0 where undefined.
  std::vector<double> precision, recall, f1;
  // Over all labels, from the summed counts (as the report's "Ov:" row).
  double overallPrecision = 0.0, overallRecall = 0.0, overallF1 = 0.0;
};

// Counts as the printed report does: K is widened to take every true label
// (countedFrameLabels, countedSequenceLabels), so that items whose label
// the model never had count as its errors; an item is counted as true for
// a true label that is not negative, as estimated for an estimated label in
// 0..K-1, and as detected when both agree.
TestSummary summarizeFrames(const DataSet& data, int K);
TestSummary summarizeSequences(const DataSet& data, int K);
// The summary that fits the toolbox's model type and current model.
TestSummary summarizeTest(Toolbox& toolbox, const DataSet& data);

// Probabilities over n labels from per-label log scores (the log partition
// values hcrf and ghcrf give each label): out[y] = e^(s_y - m) / sum_z
// e^(s_z - m), m the largest score, so nothing overflows; equal scores
// (every one LOG_ZERO included) give equal probabilities.
void labelProbabilities(const double* scores, int n, double* out);
// The labels a test compares for the toolbox's model type: one per frame
// (crf: the states, ldcrf: the state labels) or one per sequence (hcrf,
// ghcrf), and how many of them the model knows.
struct TestLabels {
  bool perFrame = true;
  int known = 0;
};
TestLabels testLabelsOf(Toolbox& toolbox);

// The first negative true label as a host message ("Quorvel: Sequence 2,
// frame 3: ..."); empty when there is none.
std::string negativeTestLabel(Toolbox& toolbox, const DataSet& data);
// The true labels the model does not know (at or above what it knows), in
// increasing order.
std::vector<int> unseenTestLabels(Toolbox& toolbox, const DataSet& data);
