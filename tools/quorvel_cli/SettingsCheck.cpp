/*
 * Makes the processes of one job agree on their command line before work starts. The settings are
 * flattened into ordered name and value pairs, then into one text whose 64-bit digest is compared
 * with that of process 0. Only when a digest differs are the full texts gathered and parsed back
 * into pairs, so that the message can name the options. The check is a series of collective calls
 * on the Cluster, so all processes have to enter it and take the same branches.
 */
#include "SettingsCheck.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace cli {
namespace {

std::string givenOr(bool given, const std::string& value) {
  return given ? value : std::string("(not given)");
}

std::string lines(const std::vector<std::pair<std::string, std::string>>& settings) {
  std::string text;
  for (const auto& kv : settings) text += kv.first + "=" + kv.second + "\n";
  return text;
}

// FNV-1a, 64 bits.
long long digest(const std::string& text) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  // The digest is only tested for equality, so a negative result does no harm.
  return static_cast<long long>(h);
}

// Undoes lines(). Each line is split at its first '=', so a value may itself contain one:
// "--model=a=b" gives "--model" and "a=b".
std::vector<std::pair<std::string, std::string>> parseLines(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    const std::size_t eq = line.find('=');
    out.emplace_back(line.substr(0, eq), eq == std::string::npos ? "" : line.substr(eq + 1));
    at = end + 1;
  }
  return out;
}

std::string processList(const std::vector<int>& ranks) {
  std::string text = ranks.size() == 1 ? "process " : "processes ";
  for (std::size_t i = 0; i < ranks.size(); ++i)
    text += (i == 0 ? "" : ", ") + std::to_string(ranks[i]);
  return text;
}

// Names every option whose value differs between the processes' texts.
std::string describeMismatch(const std::vector<std::string>& texts) {
  // Entries are matched by position, not by name, which relies on sharedSettings giving the same
  // order in every process.
  std::vector<std::vector<std::pair<std::string, std::string>>> all;
  for (const std::string& t : texts) all.push_back(parseLines(t));
  std::string message = "the processes were given different settings:";
  const std::size_t n = all.empty() ? 0 : all[0].size();
  for (std::size_t i = 0; i < n; ++i) {
    // value -> processes, in the order the values first appear
    std::vector<std::pair<std::string, std::vector<int>>> groups;
    // With crf, hcrf, crf on processes 0 to 2 the groups are crf {0, 2} and hcrf {1}, reported as
    // "'crf' on processes 0, 2; 'hcrf' on process 1".
    for (std::size_t r = 0; r < all.size(); ++r) {
      const std::string value = i < all[r].size() ? all[r][i].second : "(missing)";
      std::size_t g = 0;
      while (g < groups.size() && groups[g].first != value) ++g;
      if (g == groups.size()) groups.push_back({value, {}});
      groups[g].second.push_back(static_cast<int>(r));
    }
    if (groups.size() < 2) continue;
    message += "\n  " + all[0][i].first + ":";
    for (std::size_t g = 0; g < groups.size(); ++g)
      message += std::string(g == 0 ? " " : "; ") + "'" + groups[g].first + "' on " +
                 processList(groups[g].second);
  }
  return message;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> sharedSettings(const Settings& s) {
  const char* commands[] = {"(overview)", "train", "test"};
  const unsigned cmd = static_cast<unsigned>(s.command);
  std::vector<std::pair<std::string, std::string>> all = {
      {"the command", cmd < 3 ? commands[cmd] : "?"},
      {"--help", s.help ? "given" : "(not given)"},
      {"--model", s.model},
      {"--timing", s.timing ? "given" : "(not given)"},
      {"--exchange", s.exchangeMode},
      {"--data-features", givenOr(!s.data.features.empty(), "given")},
      {"--data-labels", givenOr(!s.data.stateLabels.empty(), "given")},
      {"--data-seqlabels", givenOr(!s.data.sequenceLabels.empty(), "given")},
      {"--data-adjacency", givenOr(!s.data.adjacency.empty(), "given")},
      {"--data-states", givenOr(!s.data.statesPerNode.empty(), "given")},
  };
  // The toolbox settings of the one table: createToolbox's as they will be
  // used, the others as given. Threads may differ: the bits do not depend
  // on them.
  for (const Setting& t : settingsTable()) {
    if (!t.option || std::strcmp(t.name, "numThreads") == 0) continue;
    std::string text = "(not given)";
    if (const SettingValue* v = s.given(t.name)) text = settingValueText(t, *v);
    // These three replace the "(not given)" text with the value in effect, so a process that
    // spells out a default agrees with one that leaves it out.
    if (std::strcmp(t.name, "optimizer") == 0) text = s.optimizer;
    if (std::strcmp(t.name, "hiddenStates") == 0) text = std::to_string(s.toolbox.hiddenStates);
    if (std::strcmp(t.name, "windowSize") == 0) text = std::to_string(s.toolbox.windowSize);
    all.emplace_back("--" + std::string(t.option), text);
  }
  return all;
}

void checkSameSettings(Cluster& c, const Settings& s, const std::string& usageProblem) {
  if (c.size() < 2) return;
  // Subtracting the rank lets a maximum find the lowest refusing process: if 1 and 3 refuse,
  // INT_MAX - 1 wins and first becomes 1. The -1 stands for no refusal.
  std::vector<long long> refused{usageProblem.empty() ? -1
                                                      : static_cast<long long>(INT_MAX - c.rank())};
  c.maxAll(refused);
  if (refused[0] >= 0) {
    const int first = static_cast<int>(INT_MAX - refused[0]);
    throw StartupRefusal(usageProblem, 2, c.rank() == first);
  }
  const std::string mine = lines(sharedSettings(s));
  std::vector<long long> reference{digest(mine)};
  c.broadcast(reference);
  std::vector<long long> differs{reference[0] != digest(mine) ? 1 : 0};
  // Process 0 matches itself, so it learns of a mismatch only through this maximum; without it, it
  // would return while others wait in gather.
  c.maxAll(differs);
  if (differs[0] == 0) return;
  const std::vector<std::string> texts = c.gather(mine);
  std::string message = c.rank() == 0 ? describeMismatch(texts) : std::string();
  // Every process throws the same text, but only process 0 prints it.
  c.broadcast(message);
  throw StartupRefusal(message, 2, c.rank() == 0);
}

}  // namespace cli
