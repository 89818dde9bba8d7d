// Entry point of the quorvel module: the operation table, the state kept
// between calls, and the one place where failures become host errors.
#include <cstdio>
#include <new>
#include <string>

#include "mex.h"

#include "data/DataSet.h"
#include "gateway/HostError.h"
#include "gateway/ModuleState.h"
#include "toolbox/Toolbox.h"

#if defined(__GNUC__)
#define QUORVEL_EXPORT __attribute__((visibility("default")))
#else
#define QUORVEL_EXPORT
#endif

namespace gateway {

Toolbox* toolbox = nullptr;
DataSet* data = nullptr;
std::map<std::string, Handler>* func_lookup = nullptr;
int (*my_printf)(const char* format, ...) = nullptr;
const char* const version = "MATLAB R14 native";

const char* const kNoToolbox =
    "Quorvel: No toolbox was previously created. Use function 'createToolbox' to create a toolbox.\n";
const char* const kNoDataset =
    "Quorvel: No dataset was previously loaded. Use function 'loadData' to load a dataset.\n";

void requireToolbox() {
  if (!toolbox) fail(kNoToolbox);
}
void requireData() {
  if (!data) fail(kNoDataset);
}

namespace {

// The operation table, one line per operation.
void make_func_lookup() {
  func_lookup = new std::map<std::string, Handler>();
  std::map<std::string, Handler>& t = *func_lookup;
  t["createToolbox"] = createToolbox;
  t["loadData"] = loadData;
  t["setData"] = setData;
  t["train"] = train;
  t["test"] = test;
  t["getResults"] = getResults;
  t["getAllFeatures"] = getAllFeatures;
  t["get"] = get;
  t["set"] = set;
  t["loadModel"] = loadModel;
  t["saveModel"] = saveModel;
  t["setModel"] = setModel;
  t["getModel"] = getModel;
  t["unloadData"] = unloadData;
  t["clearToolbox"] = clearToolbox;
}

// Exit handler: runs when the host unloads the module. The operation table
// goes too: the module's memory does not survive the unload, so keeping it
// would leak it on every clear.
void mexClean() {
  delete data;
  data = nullptr;
  delete toolbox;
  toolbox = nullptr;
  delete func_lookup;
  func_lookup = nullptr;
}

void dispatch(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs < 1) fail("Quorvel: must specify operation name.\n");
  char name[100] = {0};
  if (!mxIsChar(prhs[0]) || mxGetString(prhs[0], name, sizeof name) != 0)
    fail("Quorvel: first argument must be a string.\n");
  name[sizeof name - 1] = '\0';
  auto it = func_lookup->find(name);
  if (it == func_lookup->end()) fail("Quorvel: unknown operation.");
  it->second(nlhs, plhs, nrhs - 1, prhs + 1);
}

}  // namespace
}  // namespace gateway

extern "C" QUORVEL_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  using namespace gateway;
  std::string message;
  bool failed = false;
  try {
    my_printf = matlabPrintf;
    if (func_lookup == nullptr) {
      make_func_lookup();
      mexAtExit(mexClean);
    }
    dispatch(nlhs, plhs, nrhs, prhs);
  } catch (const HostError& e) {
    message = e.what();
    failed = true;
  } catch (const std::bad_alloc&) {
    message = "Quorvel: out of memory.\n";
    failed = true;
  } catch (const std::exception& e) {
    message = std::string("Quorvel: internal error: ") + e.what() + "\n";
    failed = true;
  } catch (...) {
    message = "Quorvel: internal error.\n";
    failed = true;
  }
  // Reported outside the try block: the host's error call unwinds by itself.
  if (failed) mexErrMsgTxt(message.c_str());
}

extern "C" QUORVEL_EXPORT const char* mexVersion() { return gateway::version; }
