#include "config/settings_text.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace cp {
namespace {

TEST(SettingsText, ValuesRoundTripThroughTheTextForm) {
  SettingsDocument doc;
  const std::string awkward = "say \"hi\"\\ \t\r\n\x01\x7F caf\xC3\xA9 = # end";
  ASSERT_TRUE(doc.Set("UserName", SettingsValue::String("joe")));
  ASSERT_TRUE(doc.Set("Awkward", SettingsValue::String(awkward)));
  ASSERT_TRUE(doc.Set("Empty", SettingsValue::String("")));
  ASSERT_TRUE(doc.Set("DataIpPort", SettingsValue::Number(1000)));
  ASSERT_TRUE(doc.Set("Left", SettingsValue::Number(static_cast<uint32_t>(-8))));
  ASSERT_TRUE(doc.Set("Big", SettingsValue::Number(0x80000000u)));

  const std::string text = doc.Format();
  EXPECT_NE(text.find("UserName = string \"joe\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("DataIpPort = number 1000\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Left = number -8\n"), std::string::npos) << text;
  // One line per value: no raw control character may reach the file.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6);
  EXPECT_EQ(text.find('\x01'), std::string::npos);

  std::vector<int> bad;
  const SettingsDocument back = SettingsDocument::Parse(text, &bad);
  EXPECT_TRUE(bad.empty());
  for (const char* name : {"UserName", "Awkward", "Empty", "DataIpPort", "Left", "Big"}) {
    ASSERT_NE(back.Find(name), nullptr) << name;
    EXPECT_EQ(*back.Find(name), *doc.Find(name)) << name;
  }
}

TEST(SettingsText, UnreadableLinesAreReportedAndKeptVerbatim) {
  const std::string text =
      "# written by hand\n"
      "\n"
      "Good = number 5\n"
      "NoEquals number 5\n"
      "Bad = number 5x\n"
      "Huge = number 4294967296\n"
      "TooNegative = number -2147483649\n"
      "Open = string \"abc\n"
      "Inner = string \"a\"b\"\n"
      "Nul = string \"a\\x00b\"\n"
      "BadEscape = string \"\\q\"\n"
      "Type = float 1.5\n"
      "With Blank = number 1\n"
      "Min = number -2147483648\r\n"
      "Max = number 4294967295\n";
  std::vector<int> bad;
  SettingsDocument doc = SettingsDocument::Parse(text, &bad);
  EXPECT_EQ(bad, (std::vector<int>{4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
  EXPECT_EQ(doc.Find("Good")->number, 5u);
  EXPECT_EQ(doc.Find("Min")->number, 0x80000000u);
  EXPECT_EQ(doc.Find("Max")->number, 0xFFFFFFFFu);
  EXPECT_EQ(doc.Find("Bad"), nullptr);

  // Rewriting keeps the administrator's comments and unreadable lines.
  doc.Set("Good", SettingsValue::Number(6));
  const std::string out = doc.Format();
  EXPECT_NE(out.find("# written by hand\n\nGood = number 6\nNoEquals number 5\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Type = float 1.5\n"), std::string::npos);
}

// A kept line ending in carriage returns stays the same however often the
// document is written and read back.
TEST(SettingsText, KeptLinesSurviveRewritingUnchanged) {
  const std::string text = "# note\r\r\nA = number 1\r\nbroken\r\n";
  std::string out = SettingsDocument::Parse(text).Format();
  EXPECT_EQ(out, "# note\r\r\nA = number 1\nbroken\r\n");
  for (int i = 0; i < 3; ++i) out = SettingsDocument::Parse(out).Format();
  EXPECT_EQ(out, "# note\r\r\nA = number 1\nbroken\r\n");
}

TEST(SettingsText, NamesMatchWithoutCaseAndTheLastDuplicateWins) {
  SettingsDocument doc = SettingsDocument::Parse(
      "dataipport = number 1\nOther = string \"x\"\nDATAIPPORT = number 2\n");
  ASSERT_NE(doc.Find("DataIpPort"), nullptr);
  EXPECT_EQ(doc.Find("DataIpPort")->number, 2u);
  doc.Set("DataIpPort", SettingsValue::Number(3));
  EXPECT_EQ(doc.Format(), "Other = string \"x\"\nDataIpPort = number 3\n");
  EXPECT_TRUE(doc.Remove("dataIPport"));
  EXPECT_EQ(doc.Find("DataIpPort"), nullptr);
}

TEST(SettingsText, UnusableNamesAreRefusedAndStringsStopAtNul) {
  SettingsDocument doc;
  for (const char* name : {"", "#x", "a b", "a=b", "tab\there", "new\nline"}) {
    EXPECT_FALSE(doc.Set(name, SettingsValue::Number(1))) << name;
  }
  EXPECT_TRUE(doc.Set("ok", SettingsValue::String(std::string("ab\0cd", 5))));
  EXPECT_EQ(doc.Find("ok")->text, "ab");
  EXPECT_EQ(doc.Format(), "ok = string \"ab\"\n");
}

}  // namespace
}  // namespace cp
