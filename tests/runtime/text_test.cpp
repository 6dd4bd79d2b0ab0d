#include "runtime/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace cp {
namespace {

TEST(TextTest, Utf16FieldsRoundTripAndCut) {
  std::vector<uint8_t> field(10, 0xAA);  // 5 units: 4 characters + NUL
  EXPECT_TRUE(WriteUtf16Field(field, "ab\xC3\xA9"));
  EXPECT_EQ(field[0], 'a');
  EXPECT_EQ(field[1], 0);
  EXPECT_EQ(field[4], 0xE9);
  EXPECT_EQ(field[6], 0);  // padded
  EXPECT_EQ(ReadUtf16Field(field), "ab\xC3\xA9");
  EXPECT_FALSE(WriteUtf16Field(field, "abcdefgh"));
  EXPECT_EQ(ReadUtf16Field(field), "abcd");
  // A field without NUL ends at the field's end; an odd trailing byte is ignored.
  const uint8_t full[] = {'x', 0, 'y', 0, 'z'};
  EXPECT_EQ(ReadUtf16Field(full), "xy");
  // A surrogate pair is never split by the cut.
  std::vector<uint8_t> small(6, 0);
  WriteUtf16Field(small, "a\xF0\x9F\x8E\xA4");
  EXPECT_EQ(ReadUtf16Field(small), "a");
}

TEST(TextTest, CutCountsCharactersAndRejectsBadBytes) {
  EXPECT_EQ(Utf8Cut("h\xC3\xA9llo", 2), "h\xC3\xA9");
  EXPECT_EQ(Utf8Length("h\xC3\xA9llo"), 5u);
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16("\xFF")), "\xEF\xBF\xBD");
  EXPECT_EQ(Utf16ToUtf8(u"\xD800x"), "\xEF\xBF\xBDx");
  EXPECT_EQ(AsciiLower("/NoCallNotification"), "/nocallnotification");
  EXPECT_EQ(Trim("  a b \t"), "a b");
  EXPECT_EQ(TrimRight("Headset  \n"), "Headset");
}

TEST(TextTest, HexBytesNeedExactlyTwoDigitsPerByte) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {{"00ff7A", true},  {"00FF7a", true},  {"00ff7", false},  {"00ff7a0", false},
                        {"00fg7a", false}, {" 0ff7a", false}, {"0x0f7a", false}, {"", false}};
  for (const Case& c : cases) {
    std::vector<uint8_t> out(3, 0xEE);
    EXPECT_EQ(ParseHexBytes(c.text, out), c.ok) << c.text;
    EXPECT_EQ(out, c.ok ? (std::vector<uint8_t>{0x00, 0xFF, 0x7A}) : std::vector<uint8_t>(3, 0xEE))
        << c.text << ": a refused text leaves the bytes alone";
  }
  std::vector<uint8_t> none;
  EXPECT_TRUE(ParseHexBytes("", none));
}

}  // namespace
}  // namespace cp
