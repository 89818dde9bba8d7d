// Entry point of the quorvel module: the operation table, the state kept
// between calls, and the one place where failures become host errors.
#include <cstdio>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "mex.h"

#include "data/DataSet.h"
#include "gateway/HostArgs.h"
#include "gateway/HostConsole.h"
#include "gateway/HostError.h"
#include "gateway/ModuleState.h"
#include "optimizers/OptimizerError.h"
#include "toolbox/Settings.h"
#include "toolbox/Toolbox.h"

#if defined(__GNUC__)
#define QUORVEL_EXPORT __attribute__((visibility("default")))
#else
#define QUORVEL_EXPORT
#endif

namespace gateway {

Toolbox* toolbox = nullptr;
DataSet* data = nullptr;
LabelSlots dataLabels;
std::map<std::string, Handler>* func_lookup = nullptr;
int (*my_printf)(const char* format, ...) = nullptr;
const char* const version = "MATLAB R14 native";

const char* const kNoToolbox =
    "Quorvel: No toolbox was previously created. Use function 'createToolbox' to create a "
    "toolbox.\n";
const char* const kNoDataset =
    "Quorvel: No dataset was previously loaded. Use function 'loadData' to load a dataset.\n";

namespace {
// Warnings of the current call, issued in order once it has left its
// error boundary (identifier, text).
std::vector<std::pair<const char*, std::string>> pendingWarnings;
}  // namespace

void warnAfterCall(const char* id, const char* text) {
  pendingWarnings.emplace_back(id, text);
}

void warnAfterCall(const char* id, const std::string& text) {
  pendingWarnings.emplace_back(id, text);
}

}  // namespace gateway

void failCheck(const std::string& problem) {
  if (problem.empty()) return;
  const char* id = errid::kInvalidData;
  if (problem.find("too many weights") != std::string::npos)
    id = errid::kModelTooLarge;
  else if (problem.find("has no weights that match") != std::string::npos)
    id = errid::kNoModel;
  throw HostError(id, problem);
}

namespace gateway {

void requireToolbox() {
  if (!toolbox) fail(errid::kNoToolbox, kNoToolbox);
}
void requireData() {
  if (!data) fail(errid::kNoDataset, kNoDataset);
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
  t["pushSession"] = pushSession;
  t["popSession"] = popSession;
}

// Exit handler: runs when the host unloads the module. The operation table
// goes too: the module's memory does not survive the unload, so keeping it
// would leak it on every clear.
void mexClean() {
  delete data;
  data = nullptr;
  delete toolbox;
  toolbox = nullptr;
  clearSessions();
  delete func_lookup;
  func_lookup = nullptr;
}

// Names the operation, suggests the nearest and lists them all (no final
// line end, like the message it extends).
std::string unknownOperationMessage(const std::string& name) {
  std::vector<std::string> names;
  for (const auto& entry : *func_lookup) names.push_back(entry.first);
  std::string m = "Quorvel: unknown operation '" + name + "'";
  const std::string near = nearestName(name, names);
  if (!near.empty()) m += " (did you mean '" + near + "'?)";
  return m + ". Operations: " + joinNames(names) + ".";
}

void dispatch(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs < 1) fail(errid::kNoOperation, "Quorvel: must specify operation name.\n");
  // A name with an embedded NUL is refused: the host's copy would stop there.
  std::string name;
  if (!readText(prhs[0], 100, name))
    fail(errid::kOperationName, "Quorvel: first argument must be a string.\n");
  auto it = func_lookup->find(name);
  if (it == func_lookup->end()) fail(errid::kUnknownOperation, unknownOperationMessage(name));
  it->second(nlhs, plhs, nrhs - 1, prhs + 1);
}

}  // namespace
}  // namespace gateway

extern "C" QUORVEL_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                           const mxArray* prhs[]) {
  using namespace gateway;
  std::string message, id;
  bool failed = false;
  pendingWarnings.clear();
  {
    // What the module prints during the call goes through the host; the
    // redirect ends with this block, before any error is reported.
    ConsoleRedirect console;
    try {
      my_printf = matlabPrintf;
      if (func_lookup == nullptr) {
        make_func_lookup();
        mexAtExit(mexClean);
      }
      dispatch(nlhs, plhs, nrhs, prhs);
    } catch (const HostError& e) {
      message = e.what();
      id = e.id();
      failed = true;
    } catch (const OptimizerError& e) {
      // No memory for the optimiser's work storage: the message says what to do.
      message = e.what();
      id = errid::kOutOfMemory;
      failed = true;
    } catch (const std::bad_alloc&) {
      message = "Quorvel: out of memory.\n";
      id = errid::kOutOfMemory;
      failed = true;
    } catch (const std::exception& e) {
      message = std::string("Quorvel: internal error: ") + e.what() + "\n";
      id = errid::kInternal;
      failed = true;
    } catch (...) {
      message = "Quorvel: internal error.\n";
      id = errid::kInternal;
      failed = true;
    }
  }
  // Reported outside the try block: the host's error call unwinds by itself.
  // The text goes through "%s" so that no % of it is read as a format.
  // The warnings of a failed call go with it.
  if (failed) pendingWarnings.clear();
  if (failed) mexErrMsgIdAndTxt(id.c_str(), "%s", message.c_str());
  // Copied out first: a warning turned into an error does not return.
  std::vector<std::pair<const char*, std::string>> warnings;
  warnings.swap(pendingWarnings);
  for (const auto& w : warnings) mexWarnMsgIdAndTxt(w.first, "%s", w.second.c_str());
}

extern "C" QUORVEL_EXPORT const char* mexVersion() {
  return gateway::version;
}
