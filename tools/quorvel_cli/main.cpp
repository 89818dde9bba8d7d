// quorvel-cli: trains and tests the quorvel models outside the host, alone
// or across processes under mpirun.
//
// train: read the data files (each process its share of whole summation
// blocks), agree on the model sizes, train with the block-ordered sums
// combined across processes, and let rank 0 write the model and features
// files (through a temporary name, then a rename).
// test: one process loads the model and features files, labels the data and
// prints (or appends) the report of the host operation.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Cluster.h"
#include "ClusterToolbox.h"
#include "DataShare.h"
#include "Options.h"
#include "OutputFile.h"
#include "SettingsCheck.h"
#include "features/FeatureGenerator.h"
#include "model/Model.h"
#include "optimizers/Optimizer.h"
#include "toolbox/Settings.h"
#include "toolbox/ToolboxFactory.h"

namespace cli {
namespace {

// A problem with the data or the files (exit status 1).
struct RunError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Library messages read "Quorvel: ...\n"; shown here without both.
std::string plain(std::string m) {
  if (m.compare(0, 9, "Quorvel: ") == 0) m.erase(0, 9);
  while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
  return m;
}

double seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// The toolbox of the model type; under MPI one that trains on this
// process's share (data) with the sizes agreed by all (sizing).
std::unique_ptr<Toolbox> createToolbox(const Settings& s, Cluster& cluster, DataSet* data = nullptr,
                                       DataSet* sizing = nullptr) {
  const bool shared = cluster.distributed() && data != nullptr;
  const ToolboxType* found = findToolboxType(s.model);  // the option parser checked the name
  const ToolboxType& type = found ? *found : toolboxTypeOf(ToolboxClass::LDCRF);
  if (!shared) return std::unique_ptr<Toolbox>(::createToolbox(type, s.toolbox));
  return std::unique_ptr<Toolbox>(withToolboxClass(type.cls, [&](auto tag) -> Toolbox* {
    return new ClusterToolbox<typename decltype(tag)::type>(cluster, data, sizing, s.toolbox);
  }));
}

// Threads per process when --threads is not given: the toolbox's default,
// shared among the processes that mpirun placed on this machine.
int defaultThreads(const Cluster& c) {
  const char* local = c.distributed() ? std::getenv("OMPI_COMM_WORLD_LOCAL_SIZE") : nullptr;
  const int perMachine = local ? std::max(1, std::atoi(local)) : 1;
  return std::max(1, Toolbox::defaultNumThreads() / perMachine);
}

// The settings given on the command line, applied as the host's `set`
// applies them; threads default to this machine's share.
void applySettings(const Settings& s, Toolbox& t, const Cluster& c) {
  for (const auto& v : s.values)
    if (v.first->set) v.first->set(t, v.second);
  if (!s.given("numThreads")) t.setNumThreads(defaultThreads(c));
}

// ---- files written whole or not at all ---------------------------------

bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return a == b;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Refuses an output that would replace one of the inputs.
void checkOutputs(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs) {
  for (const std::string& o : outputs) {
    if (o.empty()) continue;
    for (const std::string& i : inputs)
      if (!i.empty() && sameFile(o, i))
        throw RunError("output file '" + o + "' is also an input file");
  }
}

// The output files of train, each under a temporary name beside its target
// (devices and FIFOs are only checked).
struct TrainOutputs {
  std::unique_ptr<OutputFile> model, features, weights;
  explicit TrainOutputs(const Settings& s)
      : model(new OutputFile(s.modelFile, "model file")),
        features(new OutputFile(s.featuresFile, "features file")) {
    if (!s.weightsOut.empty()) weights.reset(new OutputFile(s.weightsOut, "weights file"));
    // Two names for one file (links): one content would silently replace the other.
    const OutputFile* all[] = {model.get(), features.get(), weights.get()};
    for (int a = 0; a < 3; ++a)
      for (int b = a + 1; b < 3; ++b)
        if (all[a] && all[b] && all[a]->replaces() && all[b]->replaces() &&
            all[a]->destination() == all[b]->destination())
          throw RunError("'" + all[a]->target() + "' and '" + all[b]->target() +
                         "' are the same file");
  }
};

// Writes the model and features files (and the weights) with checked
// writes, then replaces all of them together.
void saveModel(Toolbox& t, TrainOutputs& files) {
  std::ostringstream m, f;
  Model& model = *t.getModel();
  model.setWeightPrecision(t.getModelPrecision());  // --model-precision
  if (model.write(&m) != 0 || !m)
    throw RunError("cannot write the model file '" + files.model->target() + "'");
  if (t.getFeatureGenerator()->write(f) != 0 || !f)
    throw RunError("cannot write the features file '" + files.features->target() + "'");
  files.model->write(m.str());
  files.features->write(f.str());
  std::vector<OutputFile*> all{files.model.get(), files.features.get()};
  if (files.weights) {
    // The model file once more, with exact weights.
    std::ostringstream exact;
    model.setWeightPrecision(MODEL_PRECISION_EXACT);
    const bool ok = model.write(&exact) == 0 && exact;
    model.setWeightPrecision(t.getModelPrecision());
    if (!ok) throw RunError("cannot write the weights file '" + files.weights->target() + "'");
    files.weights->write(exact.str());
    all.push_back(files.weights.get());
  }
  finishAndPublish(all);
}

// The annealing engine appends its log to "asa_out" in the working folder:
// the processes other than rank 0 run it in a private folder, removed after.
struct PrivateFolder {
  std::string previous, folder;
  PrivateFolder() {
    char cwd[4096];
    char name[] = "/tmp/quorvel-cli-XXXXXX";
    if (!getcwd(cwd, sizeof cwd) || !mkdtemp(name))
      throw RunError("cannot create a private folder in /tmp");
    previous = cwd;
    folder = name;
    if (chdir(name) != 0) throw RunError("cannot enter " + folder);
  }
  ~PrivateFolder() {
    if (chdir(previous.c_str()) != 0) return;
    std::remove((folder + "/asa_out").c_str());
    rmdir(folder.c_str());
  }
};

// ---- reading -------------------------------------------------------------

// Every process learns whether any failed; a failing process names its
// problem, the others say who stopped them. Throws on failure.
void agree(Cluster& c, const std::string& problem, const char* what) {
  std::vector<long long> flag{problem.empty() ? -1 : static_cast<long long>(INT_MAX - c.rank())};
  c.maxAll(flag);
  if (flag[0] < 0) return;
  if (!problem.empty()) throw SharedFailure(problem);
  throw SharedFailure(std::string("stopped: process ") + std::to_string(INT_MAX - flag[0]) +
                      " failed to " + what);
}

std::vector<std::string> inputNames(const Settings& s) {
  return {s.data.features, s.data.stateLabels, s.data.sequenceLabels, s.data.adjacency,
          s.data.statesPerNode};
}

// Reads this process's share (all of it for one process), parsed by up to
// `threads` threads; returns the blocks per process.
std::vector<long long> readData(Cluster& c, const Settings& s, DataSet& data, int threads) {
  DataIndex index;
  std::string problem;
  std::vector<long long> packed;
  if (c.rank() == 0) {
    problem = indexDataFiles(s.data, index);
    packed = index.pack();
  }
  if (c.size() > 1) {
    c.broadcast(problem);
    if (!problem.empty() && c.rank() != 0)
      throw SharedFailure("stopped: process 0 failed to read the data: " + problem);
  }
  if (!problem.empty()) throw SharedFailure(problem);
  c.broadcast(packed);
  if (c.rank() != 0) index.unpack(packed);
  long long first = 0, end = 0;
  shareOf(index.blocks(), c.rank(), c.size(), first, end);
  problem = readShare(s.data, index, first, end, data, threads);
  if (!problem.empty() && c.size() > 1)
    problem = "process " + std::to_string(c.rank()) + ": " + problem;
  agree(c, problem, "read its share of the data");
  std::vector<long long> blocks(static_cast<size_t>(c.size()));
  for (int r = 0; r < c.size(); ++r) {
    long long f = 0, e = 0;
    shareOf(index.blocks(), r, c.size(), f, e);
    blocks[static_cast<size_t>(r)] = e - f;
  }
  return blocks;
}

// ---- commands ------------------------------------------------------------

int train(Cluster& c, const Settings& s) {
  checkOutputs({s.modelFile, s.featuresFile, s.weightsOut}, inputNames(s));
  if (s.model == "ghcrf" && s.toolbox.windowSize > 0 && c.rank() == 0)
    std::fprintf(stderr,
                 "quorvel-cli: warning: ghcrf does not use a raw-feature window; --window is "
                 "ignored\n");
  DataSet data, sizing;  // this process's share; one sequence with the agreed sizes
  std::unique_ptr<Toolbox> toolbox = createToolbox(s, c, &data, &sizing);
  applySettings(s, *toolbox, c);
  // An unwritable place fails before the data are read. The temporary
  // files are made again only to save: none is left behind when the
  // process is killed (SIGKILL, MPI_Abort) during the training.
  std::string problem;
  if (c.rank() == 0) {
    try {
      TrainOutputs probe(s);
    } catch (const std::exception& e) {
      problem = e.what();
    }
  }
  agree(c, problem, "create its output files");

  const double t0 = seconds();
  const std::vector<long long> blocks = readData(c, s, data, toolbox->getNumThreads());
  const double t1 = seconds();

  // Checks of the host's train on every share, then on the sizes agreed by all.
  problem = data.empty() ? std::string() : plain(toolbox->checkTrainingData(data));
  agree(c, problem, "accept its share of the data");
  // Labels that skip values (one process alone: a share does not tell).
  const std::string gaps = c.distributed() || data.empty()
                               ? std::string()
                               : labelGapsWarning(*findToolboxType(s.model), data);
  if (!gaps.empty())
    std::fprintf(stderr, "quorvel-cli: warning: %s [quorvel:labelGaps]\n", plain(gaps).c_str());
  if (c.distributed()) {
    const long long R = data.getNumberofRawFeatures();
    std::vector<long long> sizes{data.searchNumberOfStates(), data.searchNumberOfSequenceLabels(),
                                 data.empty() ? LLONG_MIN : R, data.empty() ? LLONG_MIN : -R};
    c.maxAll(sizes);
    if (sizes[2] != -sizes[3])
      throw SharedFailure("Every sequence needs raw features with the same number of rows.");
    std::unique_ptr<Matrix<double>> x(
        new Matrix<double>(1, static_cast<int>(sizes[2])));  // width 1, height R
    std::unique_ptr<Vector<int>> y;
    if (sizes[0] > 0) {
      y.reset(new Vector<int>(1, 0));
      (*y)[0] = static_cast<int>(sizes[0] - 1);
    }
    const int label = sizes[1] > 0 ? static_cast<int>(sizes[1] - 1) : 0;
    sizing.push_back(new DataSequence(x.release(), y.release(), label));
    problem = plain(toolbox->checkTrainingData(sizing));
    if (!problem.empty()) throw SharedFailure(problem);  // the same sizes everywhere
    setPartialSumExchange(c.exchange());
    c.setExchangeMode(s.exchangeMode);
    c.setBlockCounts(blocks);
    c.timeExchanges(s.timing);
  }

  {
    std::unique_ptr<PrivateFolder> folder;
    if (c.rank() != 0 && s.toolbox.optimizerCode == OPTIMIZER_CODE_ASA)
      folder.reset(new PrivateFolder());
    toolbox->train(data, true, toolbox->getRunSettings());
  }
  setPartialSumExchange(nullptr);
  const double t2 = seconds();

  if (c.rank() == 0) {
    TrainOutputs outputs(s);
    saveModel(*toolbox, outputs);
    if (s.timing) {
      const int it = toolbox->getOptimizer() ? toolbox->getOptimizer()->getLastNbIterations() : 0;
      std::fprintf(
          stderr,
          "quorvel-cli: %d process(es), %d thread(s) each: read in %.3f s, trained in %.3f s, "
          "%d iterations, %.4f s per iteration; %lld exchanges took %.4f s (after %.4f s waiting "
          "for the "
          "slowest process) and brought %.3g doubles\n",
          c.size(), toolbox->getNumThreads(), t1 - t0, t2 - t1, it, it > 0 ? (t2 - t1) / it : 0.0,
          c.exchangeCalls(), c.exchangeSeconds(), c.waitingSeconds(), c.exchangeDoubles());
    }
  }
  return 0;
}

// Fails unless the file can be opened for reading.
void requireReadable(const std::string& name, const char* kind) {
  std::ifstream in(name);
  if (!in) throw RunError(std::string("cannot open the ") + kind + " '" + name + "'");
}

int test(Cluster& c, const Settings& s) {
  if (c.rank() != 0) return 0;  // labelling runs on rank 0 alone
  Cluster alone;
  checkOutputs({s.outputFile, s.statsFile}, inputNames(s));
  checkOutputs({s.outputFile, s.statsFile}, {s.modelFile, s.featuresFile});
  std::unique_ptr<Toolbox> toolbox = createToolbox(s, alone);
  applySettings(s, *toolbox, c);
  requireReadable(s.modelFile, "model file");
  requireReadable(s.featuresFile, "features file");
  {
    Model scratch;
    std::ifstream in(s.modelFile);
    if (scratch.read(&in) != 0)
      throw RunError("the model file '" + s.modelFile + "' is not a model file");
  }
  const std::string loadProblem = plain(toolbox->load(const_cast<char*>(s.modelFile.c_str()),
                                                      const_cast<char*>(s.featuresFile.c_str())));
  if (!loadProblem.empty()) throw RunError(loadProblem);

  DataSet data;
  readData(alone, s, data, toolbox->getNumThreads());
  const std::string problem = plain(toolbox->checkTestData(data));
  if (!problem.empty()) throw RunError(problem);
  if (!s.statsFile.empty()) {
    std::ofstream probe(s.statsFile, std::ios::app);
    if (!probe) throw RunError("cannot open the statistics file '" + s.statsFile + "'");
    if (!s.outputFile.empty() && sameFile(s.outputFile, s.statsFile))
      throw RunError("--output and --stats name the same file '" + s.outputFile + "'");
  }
  // The library writes the output file by name without checking its
  // writes: it writes into a FIFO whose content is copied, with checked
  // writes, to the output file.
  std::unique_ptr<OutputFile> output;
  std::unique_ptr<OutputRelay> relay;
  if (!s.outputFile.empty()) {
    output.reset(new OutputFile(s.outputFile, "output file"));
    relay.reset(new OutputRelay(*output));
  }
  std::string outputName = relay ? relay->name() : std::string();
  std::string stats = s.statsFile;
  const double t0 = seconds();
  toolbox->test(data, outputName.empty() ? nullptr : &outputName[0],
                stats.empty() ? nullptr : &stats[0], toolbox->getRunSettings());
  std::cout.flush();
  if (relay) {
    if (relay->end() == 0 && !data.empty())
      throw RunError("cannot write the output file '" + s.outputFile + "': nothing was written");
    relay.reset();
    finishAndPublish({output.get()});
  }
  if (s.timing) std::fprintf(stderr, "quorvel-cli: tested in %.3f s\n", seconds() - t0);
  return 0;
}

}  // namespace
}  // namespace cli

int main(int argc, char** argv) {
  using namespace cli;
  int status = 0;
  std::string message;
  bool say = true;        // this process prints its message
  bool together = false;  // the processes wait for each other: a failure ends the job
  std::unique_ptr<Cluster> cluster;
  try {
    cluster = startCluster(&argc, &argv);
    installSignalCleanup();
    // Only rank 0 prints: the others' standard output goes nowhere.
    if (cluster->rank() != 0 && !std::freopen("/dev/null", "w", stdout)) status = 1;
    Settings s;
    std::string usage;
    try {
      s = parseCommandLine(argc, argv);
    } catch (const UsageError& e) {
      usage = std::string(e.what()) + "\n" + helpText(0);
    }
    checkSameSettings(*cluster, s, usage);
    if (!usage.empty()) throw StartupRefusal(usage, 2, cluster->rank() == 0);
    // sgd steps on ranges of one process's share: across processes the
    // weights would drift apart, so it trains in one process only.
    if (cluster->size() > 1 && s.command == CMD_TRAIN && !s.help &&
        s.toolbox.optimizerCode == OPTIMIZER_CODE_SGD)
      throw StartupRefusal(
          "--optimizer 'sgd' trains in one process only; under mpirun use lbfgs, bfgs or cg", 2,
          cluster->rank() == 0);
    if (cluster->rank() == 0)
      for (const std::string& w : s.warnings)
        std::fprintf(stderr, "quorvel-cli: warning: %s\n", w.c_str());
    together = cluster->size() > 1 && s.command == CMD_TRAIN && !s.help;
    if (s.help) {
      if (cluster->rank() == 0) std::cout << helpText(s.command);
    } else if (s.command == CMD_TRAIN) {
      status = train(*cluster, s);
    } else {
      status = test(*cluster, s);
    }
    together = false;
  } catch (const StartupRefusal& e) {
    status = e.status;
    message = e.what();
    say = e.say;
    together = false;
  } catch (const SharedFailure& e) {
    status = 1;
    message = plain(e.what());
    together = false;
  } catch (const std::bad_alloc&) {
    status = 1;
    message = "out of memory";
  } catch (const std::exception& e) {
    status = 1;
    message = plain(e.what());
  }
  std::cout.flush();
  if (status == 0 && (!std::cout || std::fflush(stdout) != 0 || std::ferror(stdout))) {
    status = 1;
    message = "cannot write the standard output";
  }
  if (status != 0 && !message.empty() && say) {
    if (cluster && cluster->size() > 1)
      std::fprintf(stderr, "quorvel-cli (process %d): %s\n", cluster->rank(), message.c_str());
    else
      std::fprintf(stderr, "quorvel-cli: %s\n", message.c_str());
    std::fflush(stderr);
  }
  // The others may be waiting for this process in an exchange: end them all.
  if (status != 0 && together && cluster) {
    removeTemporaryFiles();
    cluster->abort(status);
  }
  setPartialSumExchange(nullptr);  // the cluster's exchange ends with it
  cluster.reset();                 // MPI_Finalize
  return status;
}
