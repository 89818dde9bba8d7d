#include "Cluster.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace cli {

#ifdef QUORVEL_CLI_MPI
namespace {

// Started by mpirun (Open MPI, or another launcher through PMI)?
bool launchedByMpirun() {
  return std::getenv("OMPI_COMM_WORLD_SIZE") != nullptr || std::getenv("PMIX_RANK") != nullptr ||
         std::getenv("PMI_RANK") != nullptr;
}

// The folder of this program, from /proc/self/exe.
std::string programFolder() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  std::string p(path, static_cast<size_t>(n));
  const size_t slash = p.rfind('/');
  return slash == std::string::npos ? "." : p.substr(0, slash);
}

}  // namespace

std::unique_ptr<Cluster> startCluster(int* argc, char*** argv) {
  if (!launchedByMpirun()) return std::unique_ptr<Cluster>(new Cluster());
  // The MPI part lies beside the program (QUORVEL_CLI_MPI_MODULE names the
  // file itself); loaded global, as MPI's own components expect.
  const std::string name = QUORVEL_CLI_MPI_MODULE;
  const std::string path = programFolder() + "/" + name;
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (!module) {
    const char* why = dlerror();
    throw std::runtime_error("started by mpirun, but the MPI part '" + path +
                             "' cannot be loaded: " + (why ? why : "unknown reason"));
  }
  using Start = Cluster* (*)(int*, char***);
  Start start = reinterpret_cast<Start>(dlsym(module, "quorvelCliStartMpi"));
  if (!start) throw std::runtime_error("the MPI part '" + path + "' has no quorvelCliStartMpi");
  // The module stays loaded to the end of the process: MPI_Finalize runs
  // when the cluster is deleted, and MPI may not be unloaded after it.
  return std::unique_ptr<Cluster>(start(argc, argv));
}

bool builtWithMpi() {
  return true;
}

#else

std::unique_ptr<Cluster> startCluster(int*, char***) {
  return std::unique_ptr<Cluster>(new Cluster());
}

bool builtWithMpi() {
  return false;
}

#endif

}  // namespace cli
