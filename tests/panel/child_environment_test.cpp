// The programs the end-to-end tests start (simulator, panels, sound tools) run
// under the sanitizer options of the test process, whatever environment the
// test builds for them, so a sanitized build checks them with the same
// suppressions and halting rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "tests/panel/headless_harness.h"

namespace cp {
namespace {

// Sets the sanitizer variables the test process lacks to a recognisable
// value and puts everything back afterwards.
class SanitizerVariables {
 public:
  SanitizerVariables() {
    for (size_t i = 0; i < std::size(test::kSanitizerVariables); ++i) {
      const char* name = test::kSanitizerVariables[i];
      if (const char* v = std::getenv(name)) {
        saved_[i] = v;
      } else {
        ::setenv(name, (std::string("cp_test_marker_") + std::to_string(i) + "=1").c_str(), 1);
      }
    }
  }
  ~SanitizerVariables() {
    for (size_t i = 0; i < std::size(test::kSanitizerVariables); ++i) {
      if (!saved_[i]) ::unsetenv(test::kSanitizerVariables[i]);
    }
  }

 private:
  std::optional<std::string> saved_[std::size(test::kSanitizerVariables)];
};

std::string Expected() {
  std::string line;
  for (const char* name : test::kSanitizerVariables)
    line += std::string(name) + "=" + std::getenv(name) + ";";
  return line;
}

// What the child sees of the sanitizer variables, as one line.
std::string ChildSees(std::vector<std::string> env) {
  test::ChildProcess::Options o;
  std::string script;
  for (const char* name : test::kSanitizerVariables)
    script += std::string("printf '%s' '") + name + "='\"$" + name + "\"';'; ";
  o.argv = {"/bin/sh", "-c", script + "echo"};
  o.env = std::move(env);
  test::ChildProcess child(o);
  EXPECT_EQ(child.Wait(10000), 0);
  std::string out = child.Output();
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(ChildEnvironment, SanitizerOptionsReachEveryChildWhateverItsEnvironment) {
  SanitizerVariables variables;
  // The simulator's and the sound tools' children start from an empty or a
  // small environment; the panels' from their run folders.
  EXPECT_EQ(ChildSees({}), Expected());
  EXPECT_EQ(ChildSees({"PULSE_SERVER=unix:/nowhere", "HOME=/tmp"}), Expected());
  test::PanelRun run;
  EXPECT_EQ(ChildSees(run.Environment()), Expected());
  // A value the test sets for its child wins.
  const std::string own = ChildSees({"TSAN_OPTIONS=report_bugs=0"});
  EXPECT_NE(own.find("TSAN_OPTIONS=report_bugs=0;"), std::string::npos) << own;
}

}  // namespace
}  // namespace cp
