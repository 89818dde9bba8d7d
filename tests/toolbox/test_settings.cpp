// The settings table: its rules at the edges of every row's range, the
// nearest-name suggestions, and the host help's settings list, which must
// name every setting of the table and no other.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "toolbox/Settings.h"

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
