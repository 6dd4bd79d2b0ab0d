// Saving and restoring the simulator: a restored simulator behaves as a
// freshly built one, whatever ran on it before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuzz/sim_fuzz_support.h"

namespace cp::sim {
namespace {

using fuzz::ControlRig;
using fuzz::Transcript;

// Long lines give the panels voice (7 ms of it per character).
const std::string kVoice(40, 'x');

// Inputs that leave the simulator changed: panels kicked, paths released,
// impairments with datagrams held back and delayed, voice in mid-burst,
// pending control settings, a new version and update offer.
const std::vector<std::string> kDisturbing = {
    "kick demo\nkick panel2\n" + kVoice,
    "impair 2 reorder 50\nimpair 2 duplicate 50\nimpair 2 delay 300\nimpair-seed 9\n" + kVoice +
        "\n" + kVoice,
    "release demo 10002 talk\nrelease demo 10500 listen\n" + kVoice,
    "set-version 1.2.3.4\nset-update mandatory\nreject-next 3\nstall-next-login\n"
    "ignore-path-tests 5\nquit",
    "impair demo skew 5%\nimpair 1 loss 20\n" + kVoice + "\nkick producer",
};

// Inputs whose outcome shows the state they start from.
const std::vector<std::string> kProbes = {
    "status\nvoice-stats\nimpair 2\n" + kVoice + "\nvoice-stats\nstatus",
    "impair 2 loss 30\nimpair 2 reorder 30\n" + kVoice + "\n" + kVoice + "\nvoice-stats 2",
    "send-indication 10002 0 1\nlabel-indication 10100 on\ncall-notify panel2 on\nsend-config demo",
    "kick producer\nrelease demo 10002 talk\n" + kVoice + "\nstatus\nvoice-stats",
    "set-update optional\nreject-next 2\nimpair-seed 7\nimpair 3 duplicate 40\n" + kVoice,
};

Transcript Fresh(const std::string& input, std::string* state = nullptr) {
  ControlRig rig(fuzz::kControlVoiceBudgetMs);
  if (state != nullptr) *state = rig.Core().DescribeState();
  Transcript t;
  rig.Run(input, &t);
  return t;
}

TEST(SimSnapshot, RestoredSimulatorBehavesAsAFreshOne) {
  std::string freshState;
  Fresh("", &freshState);
  ControlRig reused(fuzz::kControlVoiceBudgetMs);
  for (const std::string& probe : kProbes) {
    const Transcript expected = Fresh(probe);
    ASSERT_GT(expected.size(), 10u);
    for (const std::string& before : kDisturbing) {
      reused.Reset();
      reused.Run(before);
      ASSERT_NE(reused.Core().DescribeState(), freshState) << before;
      reused.Reset();
      ASSERT_EQ(reused.Core().DescribeState(), freshState) << "after: " << before;
      Transcript actual;
      reused.Run(probe, &actual);
      ASSERT_EQ(actual, expected) << "probe: " << probe << "\nafter: " << before;
    }
  }
}

TEST(SimSnapshot, OnlyAQuietSimulatorIsSavedAndTheClockMustMatch) {
  ControlRig rig(fuzz::kControlVoiceBudgetMs);
  rig.Run(kVoice);  // demo is talking, panel2 is being sent voice
  std::string why;
  EXPECT_FALSE(rig.Core().Save(why).has_value());
  EXPECT_NE(why.find("client"), std::string::npos) << why;

  ControlRig other(fuzz::kControlVoiceBudgetMs);
  std::string otherWhy;
  std::optional<SimSnapshot> start = other.Core().Save(otherWhy);
  ASSERT_TRUE(start.has_value()) << otherWhy;
  other.Run(kVoice);  // the clock has moved on
  const std::string before = other.Core().DescribeState();
  EXPECT_FALSE(other.Core().Restore(*start, otherWhy));
  EXPECT_NE(otherWhy.find("clock"), std::string::npos) << otherWhy;
  EXPECT_EQ(other.Core().DescribeState(), before);
}

}  // namespace
}  // namespace cp::sim
