#include "toolbox/TestReport.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <iostream>
#include <string>

int countedFrameLabels(const DataSet& data, int K) {
  int counted = K < 0 ? 0 : K;
  for (const DataSequence* seq : data) {
    const Vector<int>* y = seq->getStateLabels();
    if (!y) continue;
    const int n = std::min(y->getLength(), seq->length());
    for (int i = 0; i < n; ++i)
      if ((*y)[i] >= counted && (*y)[i] < INT_MAX) counted = (*y)[i] + 1;
  }
  return counted;
}

int countedSequenceLabels(const DataSet& data, int K) {
  int counted = K < 0 ? 0 : K;
  for (const DataSequence* seq : data) {
    const int y = seq->getSequenceLabel();
    if (y >= counted && y < INT_MAX) counted = y + 1;
  }
  return counted;
}

void writeReportHeader(std::ostream& out, const char* title) {
  out << "\n"
      << title << "\n"
      << "Label\tTrue+\tMarked+\tDetect+\tPrec.\tRecall\tF1\n";
}

namespace {

// The factor 100.0 comes first, so the division is done in floating point; a zero total gives 0
// instead of dividing by zero.
double percent(long long part, long long whole) {
  return whole == 0 ? 0.0 : 100.0 * part / whole;
}

// D * 100000 / T in integer arithmetic, then / 1000: three decimals kept.
double percentThreeDecimals(long long part, long long whole) {
  // The integer division drops the remainder: 2 of 3 gives 200000 / 3 = 66666, hence 66.666, where
  // percent() gives 66.6667.
  return whole == 0 ? 0.0 : (part * 100000 / whole) / 1000.0;
}

// A figure as the stream formats it; an undefined one (0 / 0) as "-nan" on
// every compiler and platform (the sign a NaN gets is not portable).
void writeFigure(std::ostream& out, double v) {
  if (std::isnan(v))
    out << "-nan";
  else
    out << v;
}

void writeRow(std::ostream& out, long long d, long long t, long long m, double a, double b,
              double f) {
  out << d << "\t" << t << "\t" << m << "\t";
  writeFigure(out, a);
  out << "\t";
  writeFigure(out, b);
  out << "\t";
  writeFigure(out, f);
  out << "\n";
}

}  // namespace

double writeReportRows(std::ostream* out, const LabelCounts& c, bool threeDecimals) {
  long long sd = 0, st = 0, sm = 0;
  for (int k = 0; k < c.size(); ++k) {
    const long long d = c.detected[k], t = c.truth[k], m = c.marked[k];
    sd += d;
    st += t;
    sm += m;
    const double a = threeDecimals ? percentThreeDecimals(d, t) : percent(d, t);
    const double b = threeDecimals ? percentThreeDecimals(d, m) : percent(d, m);
    const double f = 2 * a * b / (a + b);
    if (out) {
      *out << k << ":\t";
      writeRow(*out, d, t, m, a, b, f);
    }
  }
  const double a = percent(sd, st), b = percent(sd, sm);
  const double f = 2 * a * b / (a + b);
  if (out) {
    *out << std::string(71, '-') << "\n"
         << "Ov:\t";
    writeRow(*out, sd, st, sm, a, b, f);
  }
  return f;
}

TestStreams::TestStreams(const char* outputFile, const char* statsFile, int debugLevel) {
  // A file that cannot be created is handed on as it is, so that a batch
  // hears of it; its output is then skipped. An empty name is no file.
  if (outputFile && !*outputFile) outputFile = nullptr;
  if (statsFile && !*statsFile) statsFile = nullptr;
  if (outputFile) {
    outFile.reset(new SafeFile("output file"));
    if (!outFile->open(outputFile, false)) SafeFileBatch::complete(std::move(outFile));
  }
  if (statsFile) {
    this->statsFile.reset(new SafeFile("statistics file"));
    if (this->statsFile->open(statsFile, true))
      reportStream = &this->statsFile->stream();
    else
      SafeFileBatch::complete(std::move(this->statsFile));
  }
  if (!reportStream && debugLevel >= 1) reportStream = &std::cout;
}

TestStreams::~TestStreams() {
  SafeFileBatch::complete(std::move(outFile));
  SafeFileBatch::complete(std::move(statsFile));
}
