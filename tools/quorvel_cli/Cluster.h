// The processes that train one model together. Without MPI (or when the
// program was not started by mpirun) there is one process and every
// operation is the identity.
#pragma once

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "objectives/Objective.h"

namespace cli {

// A failure that every process meets at the same point, having agreed on it
// (a collective verdict): each process reports it and the job ends in
// order. Any other failure of a process that works with others ends the
// whole job at once (Cluster::abort), since the others would wait for it.
struct SharedFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Cluster {
 public:
  virtual ~Cluster() = default;
  virtual int rank() const { return 0; }
  virtual int size() const { return 1; }
  // True when the processes combine their sums (MPI started, any size).
  virtual bool distributed() const { return false; }
  // Broadcasts from rank 0.
  virtual void broadcast(std::vector<long long>& values) { (void)values; }
  virtual void broadcast(std::vector<double>& values) { (void)values; }
  virtual void broadcast(std::string& text) { (void)text; }
  // Every process's text in rank order, on rank 0 (empty elsewhere).
  virtual std::vector<std::string> gather(const std::string& text) { return {text}; }
  // Ends every process of the job at once with this status (MPI_Abort).
  [[noreturn]] virtual void abort(int status) { std::_Exit(status); }
  // Element-wise maximum over all processes.
  virtual void maxAll(std::vector<long long>& values) { (void)values; }
  // The block-sum exchange of this cluster (null for one process without MPI).
  virtual PartialSumExchange* exchange() { return nullptr; }
  // Selects how block sums are combined: "gather" or "fold" (see Cluster.cpp).
  virtual void setExchangeMode(const std::string& mode) { (void)mode; }
  // Sets the number of summation blocks each process holds (in rank order).
  virtual void setBlockCounts(const std::vector<long long>& blocksPerRank) { (void)blocksPerRank; }
  // Time spent in the exchanges so far (waiting for the others included),
  // their number, and the doubles this process received.
  virtual double exchangeSeconds() const { return 0.0; }
  // With timeExchanges(true) each exchange first waits for every process
  // (a barrier); that wait is counted apart in waitingSeconds.
  virtual void timeExchanges(bool on) { (void)on; }
  virtual double waitingSeconds() const { return 0.0; }
  virtual long long exchangeCalls() const { return 0; }
  virtual double exchangeDoubles() const { return 0.0; }
  // Why sums of `width` doubles per block cannot be exchanged (empty: they can).
  virtual std::string exchangeProblem(long long width) const {
    (void)width;
    return std::string();
  }
};

// MPI when the program runs under mpirun and was built with MPI, else one
// process. Calls MPI_Init; the returned object calls MPI_Finalize.
std::unique_ptr<Cluster> startCluster(int* argc, char*** argv);

// Whether this build can run across processes.
bool builtWithMpi();

}  // namespace cli
