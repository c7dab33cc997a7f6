/*
 * Feeds argument lists to the option reader and checks the three resulting flags.
 */
#include <gtest/gtest.h>

#include "run/run_control.h"

namespace tav {
namespace {

// The first character may be anything, as "xt" shows, and case is ignored. "/tg" sets text but not
// go, "--help-me" has a dash in second place, and flags from several arguments add up.
TEST(ReadOptions, OnlyTheSecondCharacterOfEachArgumentCounts) {
  struct Case {
    std::vector<std::string> args;
    bool text, go, force;
  } cases[] = {
      {{"/t"}, true, false, false},         {{"-T"}, true, false, false},
      {{"xt"}, true, false, false},         {{"/tg"}, true, false, false},
      {{"t"}, false, false, false},         {{"/"}, false, false, false},
      {{"/x"}, false, false, false},        {{""}, false, false, false},
      {{"/G", "-f"}, false, true, true},    {{"/f", "/F", "/g", "/T"}, true, true, true},
      {{"--help-me"}, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    RunOptions options = read_options(c.args);
    EXPECT_EQ(c.text, options.opt_text);
    EXPECT_EQ(c.go, options.opt_go);
    EXPECT_EQ(c.force, options.opt_force);
  }
}

}  // namespace
}  // namespace tav
