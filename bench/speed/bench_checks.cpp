// Time of the checks a training runs on its data before it starts: the raw
// features' finiteness (Toolbox::checkTrainingData) and the label gaps'
// warning, on a data set given by its file prefix.
//
//   bench_checks PREFIX [repetitions]   (PREFIX.features, PREFIX.labels)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "data/DataSet.h"
#include "toolbox/Settings.h"
#include "toolbox/ToolboxCRF.h"
#include "toolbox/ToolboxFactory.h"

namespace {

template <class F>
double medianMs(int reps, F&& f) {
  std::vector<double> t;
  for (int r = 0; r < reps; ++r) {
    const auto a = std::chrono::steady_clock::now();
    f();
    t.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_checks PREFIX [repetitions]\n");
    return 2;
  }
  const std::string prefix = argv[1];
  const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 21;
  DataSet data;
  const std::string features = prefix + ".features", labels = prefix + ".labels";
  data.load(features.c_str(), labels.c_str(), nullptr, nullptr, nullptr);
  if (data.empty()) {
    std::fprintf(stderr, "bench_checks: cannot read %s\n", features.c_str());
    return 1;
  }
  long long frames = 0;
  for (const DataSequence* s : data) frames += s->length();
  ToolboxCRF crf(0, 0);
  const ToolboxType& type = toolboxTypeOf(ToolboxClass::CRF);
  size_t sink = 0;
  const double check = medianMs(reps, [&] { sink += crf.checkTrainingData(data).size(); });
  const double gaps = medianMs(reps, [&] { sink += labelGapsWarning(type, data).size(); });
  std::printf("%d sequences, %lld frames\n", data.size(), frames);
  std::printf("checkTrainingData  %8.3f ms (median of %d)\n", check, reps);
  std::printf("labelGapsWarning   %8.3f ms (median of %d)\n", gaps, reps);
  return sink == 12345 ? 1 : 0;
}
