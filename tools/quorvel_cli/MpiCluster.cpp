// The MPI side of quorvel-cli, a module of its own: the program loads it
// (and with it the MPI libraries) only when mpirun started it, so that a
// run on one machine does not pay for loading them.
#include <mpi.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include "Cluster.h"

namespace cli {

namespace {

// Block sums of every process in global order. Two ways:
//  gather: MPI_Allgatherv of every process's block sums; each process then
//          holds all blocks (nBlocks x width doubles) and adds them itself.
//  fold:   the running sum travels rank 0 -> 1 -> ... -> P-1, each process
//          adding its own blocks in order onto it; the last broadcasts it.
//          The returned "blocks" are then that one sum, which Objective adds
//          onto zero: the same additions in the same order as the gather,
//          with width doubles per message instead of nBlocks x width.
//
// Test hook: QUORVEL_CLI_TEST_FAIL=R:N makes process R fail as if out of
// memory in its N-th exchange (N >= 1), i.e. in the middle of a training
// while the others wait for its sums. The CLI tests use it to check that
// such a failure ends the whole job.
class MpiExchange : public PartialSumExchange {
 public:
  MpiExchange() {
    const char* hook = std::getenv("QUORVEL_CLI_TEST_FAIL");
    if (hook && std::sscanf(hook, "%d:%lld", &failRank, &failCall) != 2) failRank = -1;
  }

  void exchange(const std::vector<double>& local, int width, std::vector<double>& all) override {
    double start = MPI_Wtime();
    ++calls;
    if (failRank >= 0 && calls == failCall) {
      int rank = 0;
      MPI_Comm_rank(MPI_COMM_WORLD, &rank);
      if (rank == failRank) throw std::bad_alloc();
    }
    if (timed) {
      // Waiting for the slowest process, apart from the exchange itself.
      MPI_Barrier(MPI_COMM_WORLD);
      const double now = MPI_Wtime();
      waiting += now - start;
      start = now;
    }
    run(local, width, all);
    seconds += MPI_Wtime() - start;
    doubles += static_cast<double>(all.size());
  }

  std::vector<long long> blocksPerRank;
  bool fold = false;
  bool timed = false;  // separate the waiting from the exchange (one barrier more)
  double seconds = 0.0, doubles = 0.0, waiting = 0.0;
  long long calls = 0;

 private:
  void run(const std::vector<double>& local, int width, std::vector<double>& all) {
    const int P = static_cast<int>(blocksPerRank.size());
    if (width <= 0) {
      all.clear();
      return;
    }
    if (fold) {
      all.assign(static_cast<size_t>(width), 0.0);
      int rank = 0;
      MPI_Comm_rank(MPI_COMM_WORLD, &rank);
      if (rank > 0)
        MPI_Recv(all.data(), width, MPI_DOUBLE, rank - 1, 7, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
      const size_t nLocal = local.size() / static_cast<size_t>(width);
      for (size_t b = 0; b < nLocal; ++b) {
        const double* s = local.data() + b * static_cast<size_t>(width);
        for (int i = 0; i < width; ++i) all[static_cast<size_t>(i)] += s[i];
      }
      if (rank + 1 < P) MPI_Send(all.data(), width, MPI_DOUBLE, rank + 1, 7, MPI_COMM_WORLD);
      MPI_Bcast(all.data(), width, MPI_DOUBLE, P - 1, MPI_COMM_WORLD);
      return;
    }
    counts.resize(static_cast<size_t>(P));
    displs.resize(static_cast<size_t>(P));
    long long total = 0;
    for (int r = 0; r < P; ++r) {
      const long long c = blocksPerRank[static_cast<size_t>(r)] * width;
      if (total + c > 2147483647LL)
        throw std::runtime_error(
            "the block sums of one evaluation exceed what one MPI_Allgatherv can move; use "
            "--exchange fold");
      counts[static_cast<size_t>(r)] = static_cast<int>(c);
      displs[static_cast<size_t>(r)] = static_cast<int>(total);
      total += c;
    }
    all.resize(static_cast<size_t>(total));
    MPI_Allgatherv(local.data(), static_cast<int>(local.size()), MPI_DOUBLE, all.data(),
                   counts.data(), displs.data(), MPI_DOUBLE, MPI_COMM_WORLD);
  }

  std::vector<int> counts, displs;
  int failRank = -1;
  long long failCall = 0;
};

class MpiCluster : public Cluster {
 public:
  MpiCluster() {
    MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
    MPI_Comm_size(MPI_COMM_WORLD, &size_);
    exchange_.blocksPerRank.assign(static_cast<size_t>(size_), 0);
  }
  // The program takes the exchange out of the Objective before this ends.
  ~MpiCluster() override { MPI_Finalize(); }
  int rank() const override { return rank_; }
  int size() const override { return size_; }
  bool distributed() const override { return true; }
  void broadcast(std::vector<long long>& v) override {
    long long n = static_cast<long long>(v.size());
    MPI_Bcast(&n, 1, MPI_LONG_LONG, 0, MPI_COMM_WORLD);
    v.resize(static_cast<size_t>(n));
    if (n > 0) MPI_Bcast(v.data(), static_cast<int>(n), MPI_LONG_LONG, 0, MPI_COMM_WORLD);
  }
  void broadcast(std::vector<double>& v) override {
    long long n = static_cast<long long>(v.size());
    MPI_Bcast(&n, 1, MPI_LONG_LONG, 0, MPI_COMM_WORLD);
    v.resize(static_cast<size_t>(n));
    if (n > 0) MPI_Bcast(v.data(), static_cast<int>(n), MPI_DOUBLE, 0, MPI_COMM_WORLD);
  }
  void broadcast(std::string& s) override {
    long long n = static_cast<long long>(s.size());
    MPI_Bcast(&n, 1, MPI_LONG_LONG, 0, MPI_COMM_WORLD);
    s.resize(static_cast<size_t>(n));
    if (n > 0) MPI_Bcast(&s[0], static_cast<int>(n), MPI_CHAR, 0, MPI_COMM_WORLD);
  }
  std::vector<std::string> gather(const std::string& text) override {
    int n = static_cast<int>(text.size());
    std::vector<int> lengths(static_cast<size_t>(rank_ == 0 ? size_ : 0)), starts;
    MPI_Gather(&n, 1, MPI_INT, lengths.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);
    std::string all;
    if (rank_ == 0) {
      long long total = 0;
      for (int len : lengths) {
        starts.push_back(static_cast<int>(total));
        total += len;
      }
      all.resize(static_cast<size_t>(total));
    }
    MPI_Gatherv(text.data(), n, MPI_CHAR, &all[0], lengths.data(), starts.data(), MPI_CHAR, 0,
                MPI_COMM_WORLD);
    std::vector<std::string> texts;
    for (size_t r = 0; r < lengths.size(); ++r)
      texts.push_back(all.substr(static_cast<size_t>(starts[r]), static_cast<size_t>(lengths[r])));
    return texts;
  }
  [[noreturn]] void abort(int status) override {
    MPI_Abort(MPI_COMM_WORLD, status);
    std::_Exit(status);  // MPI_Abort does not return
  }
  void maxAll(std::vector<long long>& v) override {
    if (v.empty()) return;
    MPI_Allreduce(MPI_IN_PLACE, v.data(), static_cast<int>(v.size()), MPI_LONG_LONG, MPI_MAX,
                  MPI_COMM_WORLD);
  }
  PartialSumExchange* exchange() override { return &exchange_; }
  void setExchangeMode(const std::string& mode) override { exchange_.fold = mode == "fold"; }
  void setBlockCounts(const std::vector<long long>& b) override { exchange_.blocksPerRank = b; }
  void timeExchanges(bool on) override { exchange_.timed = on; }
  double exchangeSeconds() const override { return exchange_.seconds; }
  double waitingSeconds() const override { return exchange_.waiting; }
  long long exchangeCalls() const override { return exchange_.calls; }
  double exchangeDoubles() const override { return exchange_.doubles; }
  std::string exchangeProblem(long long width) const override {
    long long blocks = 0;
    for (long long b : exchange_.blocksPerRank) blocks += b;
    if (!exchange_.fold && blocks * width > 2147483647LL)
      return "the block sums of one evaluation (" + std::to_string(blocks) + " blocks x " +
             std::to_string(width) +
             " doubles) exceed what one MPI_Allgatherv can move; use --exchange fold";
    return std::string();
  }

 private:
  int rank_ = 0, size_ = 1;
  MpiExchange exchange_;
};

}  // namespace

}  // namespace cli

// Calls MPI_Init and returns the cluster of this process (the program owns it).
extern "C" __attribute__((visibility("default"))) cli::Cluster* quorvelCliStartMpi(int* argc,
                                                                                   char*** argv) {
  MPI_Init(argc, argv);
  return new cli::MpiCluster();
}
