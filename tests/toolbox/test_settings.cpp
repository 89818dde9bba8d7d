// The settings table: its rules at the edges of every row's range, the
// nearest-name suggestions, and the host help's settings list, which must
// name every setting of the table and no other.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "data/DataSet.h"
#include "toolbox/Settings.h"
#include "toolbox/ToolboxFactory.h"

namespace {

SettingVerdict check(const Setting& s, double v) {
  return checkSetting(s, SettingInput::ofNumber(v));
}

TEST(Settings, EveryNumericRowTakesItsEndsAndRefusesBeyond) {
  for (const Setting& s : settingsTable()) {
    if (s.kind == SettingKind::Choice || s.scope == SettingScope::ReadOnly) continue;
    SCOPED_TRACE(s.name);
    EXPECT_TRUE(check(s, s.min).ok());
    if (std::isfinite(s.max)) {
      EXPECT_TRUE(check(s, s.max).ok());
    }
    const double below =
        s.kind == SettingKind::Integer ? s.min - 1 : std::nextafter(s.min, -INFINITY);
    EXPECT_FALSE(check(s, below).ok());
    EXPECT_FALSE(check(s, std::isfinite(s.max) ? s.max * 2 + 1 : INFINITY).ok());
    EXPECT_FALSE(check(s, NAN).ok());
    EXPECT_FALSE(checkSetting(s, SettingInput::ofNumber(s.min, 2)).ok());  // an array
    EXPECT_FALSE(checkSetting(s, SettingInput::ofText("1")).ok());         // text
    EXPECT_EQ(checkSetting(s, SettingInput::empty()).ok(), s.emptyKeeps);
    if (s.kind == SettingKind::Integer) {
      EXPECT_FALSE(check(s, s.min + 0.5).ok());
    }
    // Errors name the setting.
    EXPECT_NE(check(s, NAN).error.find(settingSubject(s)), std::string::npos);
  }
}

TEST(Settings, SeedsBeyondTheIntRangeAreRefusedNotClamped) {
  const Setting& seed = *findSetting("randomSeed");
  EXPECT_TRUE(check(seed, INT_MAX).ok());
  EXPECT_FALSE(check(seed, 4294967297.0).ok());
  EXPECT_FALSE(check(seed, -7).ok());
  EXPECT_EQ(check(seed, -1).value.number, -1);
}

TEST(Settings, UnknownChoicesFallBackWithAWarningOrAreRefused) {
  struct Case {
    const char* setting;
    const char* text;
    bool ok;
    const char* value;  // the choice taken
    bool warned;
  };
  const Case cases[] = {
      {"optimizer", "lbfgs", true, "lbfgs", false},
      {"optimizer", "LBFGS", true, "bfgs", true},
      {"optimizer", "adam", true, "bfgs", true},
      {"weightsInitType", "ZERO", true, "ZERO", false},
      {"weightsInitType", "zero", true, "RANDOM", true},
      {"inferenceMode", "exact", true, "exact", false},
      {"inferenceMode", "Exact", false, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.setting) + " " + c.text);
    const SettingVerdict v = checkSetting(*findSetting(c.setting), SettingInput::ofText(c.text));
    ASSERT_EQ(v.ok(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(v.value.text, c.value);
    EXPECT_EQ(v.warnings.empty(), !c.warned);
  }
}

TEST(Settings, NearestNameIgnoresCaseThenAllowsAFewEdits) {
  const std::vector<std::string> names = {"createToolbox", "train", "test", "getModel", "setModel"};
  EXPECT_EQ(nearestName("createtoolbox", names), "createToolbox");
  EXPECT_EQ(nearestName("Train", names), "train");
  EXPECT_EQ(nearestName("getModle", names), "getModel");
  EXPECT_EQ(nearestName("tesst", names), "test");
  EXPECT_EQ(nearestName("svm", names), "");
  EXPECT_EQ(nearestName("fit", names), "");
}

// The part of the host help between two headings.
std::string helpSection(const std::string& from, const std::string& to) {
  std::ifstream in(QUORVEL_HELP_FILE);
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  const size_t a = all.find(from), b = all.find(to, a);
  EXPECT_NE(a, std::string::npos) << from;
  EXPECT_NE(b, std::string::npos) << to;
  return a == std::string::npos || b == std::string::npos ? std::string() : all.substr(a, b - a);
}

TEST(Settings, HostHelpListsEverySettingOfTheTableAndNoOther) {
  const std::string settings = helpSection("%   Settings:", "%   Data:");
  const std::string creation = helpSection("quorvel('createToolbox'", "quorvel('clearToolbox')");
  for (const Setting& s : settingsTable()) {
    SCOPED_TRACE(s.name);
    const std::string& where = s.scope == SettingScope::Creation ? creation : settings;
    if (s.scope != SettingScope::Creation) {
      EXPECT_NE(where.find("'" + std::string(s.name) + "'"), std::string::npos);
    }
    if (s.kind == SettingKind::Choice) {
      for (const std::string& c : s.choices()) {
        EXPECT_NE(where.find("'" + c + "'"), std::string::npos) << c;
      }
    }
  }
  // Every quoted name that starts an entry of the list is a setting.
  const std::regex entry("%     '([A-Za-z]+)'");
  std::set<std::string> listed;
  for (std::sregex_iterator m(settings.begin(), settings.end(), entry), end; m != end; ++m)
    listed.insert((*m)[1]);
  EXPECT_GE(listed.size(), 10u);
  for (const std::string& name : listed) {
    const Setting* s = findSetting(name);
    EXPECT_TRUE(s && s->scope != SettingScope::Creation) << name << " is not a setting of get/set";
  }
}

}  // namespace

namespace {

// The label gaps' message from all labels sorted and made distinct: an
// independent computation to compare the warning with.
std::string gapsBySorting(bool perSequence, std::vector<int> values) {
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  if (values.empty() || values.front() < 0) return std::string();
  const long long K = static_cast<long long>(values.back()) + 1;
  if (values.front() == 0 && static_cast<long long>(values.size()) == K) return std::string();
  auto describe = [](const std::vector<int>& v) {
    std::string out;
    int groups = 0;
    for (size_t i = 0; i < v.size();) {
      size_t j = i;
      while (j + 1 < v.size() && v[j + 1] == v[j] + 1) ++j;
      if (++groups > 6) return out + ", ...";
      if (!out.empty()) out += ", ";
      out += std::to_string(v[i]);
      if (j > i) out += (j == i + 1 ? ", " : "..") + std::to_string(v[j]);
      i = j + 1;
    }
    return out;
  };
  std::vector<int> missing;
  for (long long k = 0; k < K && missing.size() < 64; ++k)
    if (!std::binary_search(values.begin(), values.end(), static_cast<int>(k)))
      missing.push_back(static_cast<int>(k));
  return std::string("Quorvel: ") + (perSequence ? "Sequence" : "Frame") +
         " labels are 0-based: found " + describe(values) + "; no example of " + describe(missing) +
         ", yet the model gets " + std::to_string(K) + " labels (0.." + std::to_string(K - 1) +
         ").";
}

}  // namespace

// Frame labels (crf) and sequence labels (hcrf) over small, large (beyond
// any table), negative and many distinct values give the message of the
// sorted labels; a negative label anywhere gives none.
TEST(LabelGaps, WarningMatchesTheSortedLabels) {
  std::vector<int> many;  // 5000 distinct large labels, then the small ones
  for (int i = 0; i < 5000; ++i) many.push_back(1000000 + 7 * i);
  many.insert(many.end(), {0, 1, 2, 4});
  std::vector<int> dense;  // 0..69999 but 65536: one gap just past the small range
  for (int i = 0; i < 70000; ++i)
    if (i != 65536) dense.push_back(i);
  const std::vector<std::vector<int>> cases = {
      {},
      {0, 1, 2, 1, 0},
      {1, 2, 2},
      {0, 2, 5},
      {3, 1, 2},
      {0, 1, 65535, 65536},
      {5, INT_MAX},
      {0, INT_MAX, 1},
      {0, 1, 2, -1},
      {INT_MAX, 70000, -3, 4},
      {0, 10, 20, 30, 40, 50, 60, 70, 80},
      many,
      dense,
  };
  const ToolboxType& crf = toolboxTypeOf(ToolboxClass::CRF);
  const ToolboxType& hcrf = toolboxTypeOf(ToolboxClass::HCRF);
  for (const std::vector<int>& labels : cases) {
    SCOPED_TRACE(labels.size() > 12 ? "(long)" : ::testing::PrintToString(labels));
    // Frame labels split over two sequences; one sequence label each.
    DataSet frames, sequences;
    const int half = static_cast<int>(labels.size() / 2);
    const int parts[2][2] = {{0, half}, {half, static_cast<int>(labels.size())}};
    for (const auto& part : parts) {
      const int T = part[1] - part[0];
      // One more label than frames: the last one is not read.
      Vector<int>* y = new Vector<int>(T + 1, -1);
      for (int t = 0; t < T; ++t) (*y)[t] = labels[static_cast<size_t>(part[0] + t)];
      frames.push_back(new DataSequence(new Matrix<double>(T, 1), y, 0));
    }
    for (int v : labels)
      sequences.push_back(new DataSequence(new Matrix<double>(1, 1), nullptr, v));
    EXPECT_EQ(labelGapsWarning(crf, frames), gapsBySorting(false, labels));
    EXPECT_EQ(labelGapsWarning(hcrf, sequences), gapsBySorting(true, labels));
  }
  // The message itself, for one case.
  DataSet one;
  one.push_back(new DataSequence(new Matrix<double>(3, 1), new Vector<int>(3, 2), 0));
  EXPECT_EQ(labelGapsWarning(crf, one),
            "Quorvel: Frame labels are 0-based: found 2; no example of 0, 1, yet the model gets "
            "3 labels (0..2).");
}
