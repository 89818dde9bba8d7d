/*
 * Checks that printCommand wraps a text in an fprintf call with a fixed '%s' format, doubling
 * quotes and writing newline and tab as char(10) and char(9), whatever the length.
 */
#include <gtest/gtest.h>

#include <string>

#include "gateway/PrintCommand.h"

TEST(PrintCommand, TextReachesTheHostAsData) {
  struct Case {
    std::string text, command;
  } cases[] = {
      {"", "fprintf('%s', ['']);"},
      {"abc", "fprintf('%s', ['' 'abc']);"},
      {"it's 100%\\n", "fprintf('%s', ['' 'it''s 100%\\n']);"},
      {"a\nb\t", "fprintf('%s', ['' 'a' char(10) 'b' char(9)]);"},
      {"''", "fprintf('%s', ['' '''''']);"},
  };
  for (const Case& c : cases) EXPECT_EQ(gateway::printCommand(c.text), c.command) << c.text;
}

TEST(PrintCommand, LongTextIsNotCut) {
  const std::string text(5000, 'x');
  const std::string cmd = gateway::printCommand(text);
  // The letter x needs no escaping, so the command is exactly 5000 characters longer than the
  // wrapper around one piece.
  EXPECT_EQ(cmd.size(), text.size() + std::string("fprintf('%s', ['' '']);").size());
}
