// Handlers that set the current toolbox and data set aside and bring them
// back, so that functions over the module (quorvel_fit, quorvel_predict,
// quorvel_select) can use it and leave the caller's session exactly as it
// was: the toolbox with its settings, model, layout and training
// statistics, the data set with its test results.
#include <utility>
#include <vector>

#include "mex.h"

#include "data/DataSet.h"
#include "gateway/HostError.h"
#include "gateway/ModuleState.h"
#include "toolbox/Toolbox.h"

namespace gateway {

namespace {

// Sessions set aside, the latest last. Bounded so that a script that never
// restores cannot pile up toolboxes without end.
const size_t kMaxSessions = 64;
std::vector<std::pair<Toolbox*, DataSet*>>* sessions = nullptr;

}  // namespace

void pushSession(int, mxArray*[], int, const mxArray*[]) {
  if (!sessions) sessions = new std::vector<std::pair<Toolbox*, DataSet*>>();
  if (sessions->size() >= kMaxSessions)
    fail(errid::kInvalidArgument,
         "Quorvel: Too many sessions set aside (64); restore them with 'popSession'.\n");
  sessions->reserve(sessions->size() + 1);  // may throw before anything moves
  sessions->emplace_back(toolbox, data);
  toolbox = nullptr;
  data = nullptr;
}

void popSession(int, mxArray*[], int, const mxArray*[]) {
  if (!sessions || sessions->empty())
    fail(errid::kInvalidArgument, "Quorvel: No session was set aside with 'pushSession'.\n");
  delete toolbox;
  delete data;
  toolbox = sessions->back().first;
  data = sessions->back().second;
  sessions->pop_back();
}

void clearSessions() {
  if (!sessions) return;
  for (auto& s : *sessions) {
    delete s.first;
    delete s.second;
  }
  delete sessions;
  sessions = nullptr;
}

}  // namespace gateway
