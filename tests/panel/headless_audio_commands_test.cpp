#include <gtest/gtest.h>

#include <string>

#include "panel/headless/headless_console.h"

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

TEST(HeadlessKeyCommandsTest, KeyCommandsAreParsedAndBadOnesRefused) {
  std::string error;
  const auto press = ParseConsoleCommand("press 12 2", error);
  ASSERT_TRUE(press) << error;
  EXPECT_EQ(press->kind, ConsoleCommand::kPress);
  EXPECT_EQ(press->index, 12);
  EXPECT_EQ(press->zone, 2);
  EXPECT_EQ(ParseConsoleCommand("press 1099", error)->zone, -1);
  EXPECT_EQ(ParseConsoleCommand("release 7", error)->index, 7);
  EXPECT_EQ(ParseConsoleCommand("keys", error)->kind, ConsoleCommand::kKeys);
  EXPECT_EQ(ParseConsoleCommand("mode arrange", error)->value, 33016);
  const auto hot = ParseConsoleCommand("hotkey down 65 ctrl+shift", error);
  ASSERT_TRUE(hot) << error;
  EXPECT_TRUE(hot->down && hot->ctrl && hot->shift && !hot->alt);
  EXPECT_EQ(hot->value, 65);
  EXPECT_EQ(ParseConsoleCommand("page next", error)->value, 1);
  EXPECT_EQ(ParseConsoleCommand("PAGE Prev", error)->value, -1);
  EXPECT_EQ(ParseConsoleCommand("control 24", error)->index, 24);
  EXPECT_EQ(ParseConsoleCommand("controls", error)->kind, ConsoleCommand::kControls);
  EXPECT_EQ(ParseConsoleCommand("window compact", error)->value, 32777);
  EXPECT_EQ(ParseConsoleCommand("logout", error)->value, 32885);
  const auto assign = ParseConsoleCommand("assign 10004 both", error);
  ASSERT_TRUE(assign) << error;
  EXPECT_EQ(assign->labelId, 10004);
  EXPECT_EQ(assign->value, 3);
  for (const char* bad : {"press",
                          "press 1100",
                          "press -1",
                          "press 3 3",
                          "press 3 1 1",
                          "release",
                          "release 2 1",
                          "keys all",
                          "mode",
                          "mode edit",
                          "hotkey",
                          "hotkey down",
                          "hotkey down 0",
                          "hotkey down 256",
                          "hotkey sideways 65",
                          "hotkey up 65 meta",
                          "hotkey up 65 ctrl+",
                          "page",
                          "page 2",
                          "control",
                          "control 25",
                          "control 3 4",
                          "controls all",
                          "window",
                          "window shrink",
                          "window compact expand",
                          "logout now"}) {
    error.clear();
    EXPECT_FALSE(ParseConsoleCommand(bad, error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

}  // namespace
}  // namespace cp
