// Precision/recall report shared by the toolboxes' test operations.
#pragma once

#include <memory>
#include <ostream>
#include <vector>

#include "data/DataSet.h"
#include "data/SafeFile.h"

// Per-label counts: detected (estimated and true), true, marked (estimated).
struct LabelCounts {
  std::vector<int> detected, truth, marked;
  explicit LabelCounts(int labels) : detected(labels, 0), truth(labels, 0), marked(labels, 0) {}
  int size() const { return static_cast<int>(truth.size()); }
};

// How many labels the figures count: the model's K, widened so that every
// true label at or above K has its row (a label the model never saw is an
// error of the model, not a frame to leave out). Negative labels stay
// uncounted (the host refuses them before a test).
int countedFrameLabels(const DataSet& data, int K);
int countedSequenceLabels(const DataSet& data, int K);

// Writes the section title ("Calculations per samples:" or "... sequences:")
// after an empty line, and the header line.
void writeReportHeader(std::ostream& out, const char* title);

// Writes one row per label and the overall row (when out is not null) and
// returns the overall F1. With threeDecimals the per-label percentages are
// truncated to three decimals by integer arithmetic (sequence report);
// otherwise they are plain quotients (frame report). Overall figures are
// always plain quotients.
double writeReportRows(std::ostream* out, const LabelCounts& c, bool threeDecimals);

// The test's output streams: the per-frame output file (replaced) and the
// report (a file whose old content is kept before the new report, else
// standard output when the debug level is 1 or more, else none). Both
// files are written under temporary names and replace the targets when
// the streams go (SafeFile): inside a SafeFileBatch the batch replaces
// them and reports a failure; outside one a failed file is dropped and
// the old one stays.
class TestStreams {
 public:
  TestStreams(const char* outputFile, const char* statsFile, int debugLevel);
  ~TestStreams();
  TestStreams(const TestStreams&) = delete;
  TestStreams& operator=(const TestStreams&) = delete;
  std::ostream* output() { return outFile ? &outFile->stream() : nullptr; }
  std::ostream* report() { return reportStream; }

 private:
  std::unique_ptr<SafeFile> outFile, statsFile;
  std::ostream* reportStream = nullptr;
};
