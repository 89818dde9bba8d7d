// Loading the data files: the lenient DataSet loader (a stream read field
// by field) against the checked one (an index, then the block reader), and
// the block reader alone on the features file on 1, 4 and 15 threads (the
// lenient rules, cut at every 32nd block as quorvel-cli reads). Files: S
// sequences of 50 frames x 20 raw features, a state-labels file and a
// sequence-labels file, written once in the system's temporary folder.
// Argument: S (and the threads).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "data/BlockReader.h"
#include "data/DataFiles.h"

namespace {

constexpr int kFrames = 50, kRaw = 20;

struct Files {
  std::string names[datafiles::kFileCount];
  explicit Files(int sequences) {
    const std::string dir = std::filesystem::temp_directory_path().string();
    const std::string tag = "/bench_data_" + std::to_string(sequences);
    names[datafiles::kFeatures] = dir + tag + ".features";
    names[datafiles::kStateLabels] = dir + tag + ".labels";
    names[datafiles::kSequenceLabels] = dir + tag + ".seqlabels";
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-3.0, 3.0);
    std::ofstream f(names[0]), l(names[1]), s(names[2]);
    char buf[32];
    for (int k = 0; k < sequences; ++k) {
      f << kRaw << "," << kFrames << "\n";
      for (int r = 0; r < kRaw; ++r) {
        for (int t = 0; t < kFrames; ++t) {
          std::snprintf(buf, sizeof buf, "%.2f", u(rng));
          f << buf << (t + 1 < kFrames ? "," : "\n");
        }
      }
      l << kFrames << ",1\n";
      for (int t = 0; t < kFrames; ++t) l << rng() % 4 << "\n";
      s << rng() % 3 << "\n";
    }
  }
  ~Files() {
    for (const std::string& n : names)
      if (!n.empty()) std::remove(n.c_str());
  }
};

void BM_LenientLoad(benchmark::State& state) {
  Files files(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    DataSet d(files.names[0].c_str(), files.names[1].c_str(), files.names[2].c_str(), nullptr,
              nullptr);
    benchmark::DoNotOptimize(d.size());
  }
}

void BM_CheckedLoad(benchmark::State& state) {
  Files files(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    DataSet d;
    const std::string problem = datafiles::loadChecked(files.names, d);
    if (!problem.empty()) state.SkipWithError(problem.c_str());
    benchmark::DoNotOptimize(d.size());
  }
}

void BM_BlockReader(benchmark::State& state) {
  Files files(static_cast<int>(state.range(0)));
  long long count = 0;
  std::vector<long long> starts;
  datafiles::indexFile(datafiles::kFeatures, files.names[0], 32, count, starts);
  std::vector<blocktext::Mark> marks;
  for (size_t b = 0; b < starts.size(); ++b)
    marks.push_back({static_cast<long long>(b) * 32, starts[b]});
  for (auto _ : state) {
    std::vector<std::unique_ptr<Matrix<double>>> out;
    const blocktext::Failure f =
        blocktext::readBlocks(files.names[0], blocktext::Rules::kLenient, marks, count,
                              static_cast<int>(state.range(1)), out);
    if (f.block >= 0) state.SkipWithError("a block failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * count * kFrames * kRaw);
}

}  // namespace

BENCHMARK(BM_BlockReader)
    ->Args({1000, 1})
    ->Args({1000, 4})
    ->Args({1000, 15})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LenientLoad)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckedLoad)->Arg(1000)->Unit(benchmark::kMillisecond);
