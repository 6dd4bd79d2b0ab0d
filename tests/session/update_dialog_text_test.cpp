// What the update dialog shows: the bar's value from the byte counts and
// the component line.
#include "session/update/update_dialog_text.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace cp {
namespace {

TEST(UpdateDialogTextTest, TheBarShowsTheShareOfTheAnnouncedBytes) {
  struct Case {
    uint32_t received;
    uint32_t total;
    int value;
  } cases[] = {
      {0, 0, 0},    // nothing announced yet
      {500, 0, 0},  // a server that announced nothing
      {0, 16350, 0},
      {16350, 32700, 500},
      {32699, 32700, 999},  // not full before the last byte
      {32700, 32700, 1000},
      {40000, 32700, 1000},               // more than announced: never beyond the end
      {UINT32_MAX - 1, UINT32_MAX, 999},  // no overflow on the largest counts
      {UINT32_MAX / 2, UINT32_MAX, 499},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UpdateProgressValue(c.received, c.total), c.value) << c.received << " of " << c.total;
  }
  EXPECT_EQ(kUpdateProgressSteps, 1000);
}

TEST(UpdateDialogTextTest, TheComponentLineGivesWholeKilobytes) {
  EXPECT_EQ(UpdateDownloadingText("setup.sh", 1023), "setup.sh (0 kB)");
  EXPECT_EQ(UpdateDownloadingText("setup.sh", 2048), "setup.sh (2 kB)");
  EXPECT_EQ(UpdateDownloadingText("a b", UINT32_MAX), "a b (4194303 kB)");
  EXPECT_EQ(UpdateNotInstalledText("the signature does not match"),
            "The update was not installed: the signature does not match.");
}

}  // namespace
}  // namespace cp
