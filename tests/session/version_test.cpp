#include "session/protocol/version.h"

#include <gtest/gtest.h>

#include <string>

#include "config/product_names.h"

namespace cp {
namespace {

TEST(Version, WordPacksAndUnpacksEveryField) {
  const VersionRecord r{4, 1, 2, 0xABC, kPlatformLinux, kReleaseKindPreRelease};
  const uint32_t word = PackVersionWord(r);
  EXPECT_EQ(word, 0x412ABC52u);
  EXPECT_EQ(UnpackVersionWord(word), r);
  EXPECT_EQ(UnpackVersionWord(0xFFFFFFFF), (VersionRecord{15, 15, 15, 0xFFF, 15, 15}));
}

TEST(Version, IsVersionBelowComparesInOrderOfSignificance) {
  struct Case {
    VersionRecord r;
    uint16_t major, minor, build, revision;
    bool below;
  };
  const Case cases[] = {
      {{3, 3, 1, 6}, 3, 3, 1, 7, true},
      {{3, 3, 1, 7}, 3, 3, 1, 7, false},
      {{3, 3, 2, 0}, 3, 3, 1, 7, false},
      {{3, 9, 0, 0}, 4, 0, 0, 202, true},
      {{4, 0, 0, 201}, 4, 0, 0, 202, true},
      {{4, 0, 0, 202}, 4, 0, 0, 202, false},
      {{5, 0, 0, 0}, 4, 15, 15, 4095, false},
      // A build of 0xFFFF compares major and minor only.
      {{3, 15, 15, 4095}, 4, 0, kVersionAnyPart, kVersionAnyPart, true},
      {{4, 0, 0, 0}, 4, 0, kVersionAnyPart, kVersionAnyPart, false},
      // A revision of 0xFFFF stops after the build.
      {{2, 1, 0, 4095}, 2, 1, 1, kVersionAnyPart, true},
      {{2, 1, 1, 0}, 2, 1, 1, kVersionAnyPart, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsVersionBelow(c.r, c.major, c.minor, c.build, c.revision), c.below)
        << c.r.major << "." << c.r.minor << "." << c.r.build << "." << c.r.revision << " vs "
        << c.major << "." << c.minor << "." << c.build << "." << c.revision;
  }
}

TEST(Version, PlatformNamesAndStartValues) {
  EXPECT_STREQ(PlatformName(0), "Windows x86");
  EXPECT_STREQ(PlatformName(5), "Linux");
  EXPECT_STREQ(PlatformName(6), "Windows x64");
  EXPECT_STREQ(PlatformName(15), "Unknown");
  EXPECT_EQ(UnknownServerVersion(), (VersionRecord{0, 0, 0, 0, 15, 0}));
  EXPECT_EQ(UnpackVersionWord(OwnVersionWord()), OwnVersionRecord());
  EXPECT_EQ(OwnVersionRecord().platform, kPlatformWindowsX86);
}

// The program announces the version it is built as, and shows it in its about text.
TEST(Version, OwnVersionIsTheProjectVersion) {
  const VersionRecord own = OwnVersionRecord();
  const std::string dotted =
      std::to_string(own.major) + "." + std::to_string(own.minor) + "." + std::to_string(own.build);
  EXPECT_EQ(dotted, CP_PROJECT_VERSION);
  EXPECT_FALSE(own.major == 1 && own.minor == 0 && own.build == 0 && own.revision == 0)
      << "a placeholder version";
  EXPECT_EQ(VersionDisplayText(VersionRecord{4, 1, 2, 300, 6, 0}), "4.1.2-300 (Windows x64)");
  EXPECT_EQ(AboutText(), std::string(kProductName) + " Control Panel " + dotted + "-" +
                             std::to_string(own.revision) + " (" + BuildPlatformName() + ")");
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_EQ(BuildPlatformName(), "Linux x86_64");
#endif
}

}  // namespace
}  // namespace cp
