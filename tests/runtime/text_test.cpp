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

}  // namespace
}  // namespace cp
