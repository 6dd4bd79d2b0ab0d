#include <gtest/gtest.h>

#include <string>

#include "panel/headless_console.h"

namespace cp {
namespace {

TEST(HeadlessAudioCommandsTest, AudioCommandsAreParsedAndBadValuesRefused) {
  struct Good {
    const char* line;
    ConsoleCommand::Kind kind;
    int value;
  };
  const Good good[] = {
      {"capture on", ConsoleCommand::kCapture, 1},
      {"CAPTURE  Off", ConsoleCommand::kCapture, 0},
      {"speaker on", ConsoleCommand::kSpeaker, 1},
      {"speaker off", ConsoleCommand::kSpeaker, 0},
      {"volume 0", ConsoleCommand::kVolume, 0},
      {"volume -1250", ConsoleCommand::kVolume, -1250},
      {"volume -5000", ConsoleCommand::kVolume, -5000},
      {"audio restart", ConsoleCommand::kAudioRestart, 0},
      {"audio stats", ConsoleCommand::kAudioStats, 0},
  };
  for (const Good& g : good) {
    std::string error;
    const auto c = ParseConsoleCommand(g.line, error);
    ASSERT_TRUE(c) << g.line << ": " << error;
    EXPECT_EQ(c->kind, g.kind) << g.line;
    EXPECT_EQ(c->value, g.value) << g.line;
  }
  for (const char* bad :
       {"capture", "capture maybe", "speaker 1", "volume", "volume 300", "volume -5001",
        "volume -99999", "volume --1", "volume -", "volume 1e3", "audio", "audio stop"}) {
    std::string error;
    EXPECT_FALSE(ParseConsoleCommand(bad, error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

}  // namespace
}  // namespace cp
