// Server texts on the headless output: whatever a label name, a status or a
// message holds, each event stays one line and nothing reaches the terminal
// as a control sequence.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "panel/headless/headless_output.h"
#include "runtime/text.h"

namespace cp {
namespace {

TEST(HeadlessEscapeTest, ControlCharactersAndBadUtf8AreWrittenAsEscapes) {
  struct Case {
    const char* name;
    std::string text;
    std::string escaped;
  };
  const Case cases[] = {
      {"plain text", "PANEL 2 (Studio B)", "PANEL 2 (Studio B)"},
      {"a forged event line", "x\nstate 5 failed", "x\\nstate 5 failed"},
      {"a terminal sequence", "\x1b[2J", "\\x1b[2J"},
      {"carriage return and tab", "a\rb\tc", "a\\rb\\tc"},
      {"a backslash stays unambiguous", "a\\nb", "a\\\\nb"},
      {"NUL and DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
      {"valid UTF-8", "Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xa4",
       "Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xa4"},
      {"an 8-bit control sequence introducer (U+009B)",
       "\xc2\x9b"
       "2J",
       "\\xc2\\x9b"
       "2J"},
      {"a stray byte",
       "a\xff"
       "b",
       "a\\xffb"},
      {"an overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
      {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
      {"a sequence cut off at the end", "ok\xe2\x82", "ok\\xe2\\x82"},
      {"a sequence cut off by a newline", "\xe2\n", "\\xe2\\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeText(c.text), c.escaped) << c.name;
  }
  // Between quotes the quote itself is escaped; elsewhere it is text.
  EXPECT_EQ(EscapeText("it's", '\''), "it\\x27s");
  EXPECT_EQ(EscapeText("it's"), "it's");
}

// Undoes EscapeText; nullopt for a backslash that starts no escape.
std::optional<std::string> Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    if (++i == s.size()) return std::nullopt;
    switch (s[i]) {
      case '\\':
        out += '\\';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'x': {
        if (i + 2 >= s.size()) return std::nullopt;
        const int high = HexDigitValue(s[i + 1]);
        const int low = HexDigitValue(s[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

// Every short byte string, and many longer ones: the escaped text holds no
// control character, is valid UTF-8 and gives the original back.
TEST(HeadlessEscapeTest, AnyBytesEscapeToPrintableUtf8ThatGivesThemBack) {
  std::vector<std::string> inputs;
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) inputs.push_back({static_cast<char>(a), static_cast<char>(b)});
  }
  std::mt19937 random(7);
  for (int n = 0; n < 50000; ++n) {
    std::string text(4 + random() % 8, '\0');
    for (char& c : text) c = static_cast<char>(random());
    inputs.push_back(text);
  }
  int bad = 0;
  for (const std::string& text : inputs) {
    const std::string escaped = EscapeText(text);
    bool printable = Utf16ToUtf8(Utf8ToUtf16(escaped)) == escaped;
    for (size_t i = 0; i < escaped.size(); ++i) {
      const auto c = static_cast<unsigned char>(escaped[i]);
      const bool c1 =
          c == 0xC2 && i + 1 < escaped.size() && static_cast<unsigned char>(escaped[i + 1]) <= 0x9F;
      printable = printable && c >= 0x20 && c != 0x7F && !c1;
    }
    if ((!printable || Unescape(escaped) != text) && ++bad <= 5) {
      ADD_FAILURE() << "escaped badly: " << ::testing::PrintToString(text) << " -> "
                    << ::testing::PrintToString(escaped);
    }
  }
  EXPECT_EQ(bad, 0);
}

// Every event line that carries a text from the server.
TEST(HeadlessEscapeTest, EventLinesCarryServerTextsEscaped) {
  const std::string evil = "A'\nstate 5 failed\x1b[2J";
  const std::string plain = "A'\\nstate 5 failed\\x1b[2J";
  struct Case {
    CoreEvent event;
    std::string line;
  };
  const Case cases[] = {
      {{0, ev::LoginStatus{evil}}, "status " + plain},
      {{0, ev::SessionState{5, evil}}, "state 5 failed: " + plain},
      {{0, ev::PanelOpened{1, evil, 2, 3, evil}},
       "panel client 1 'A\\x27\\nstate 5 failed\\x1b[2J', 2 selectors, 3 labels, server " + plain},
      {{0, ev::UpdateProgress{1, 2, evil}}, "update progress 1/2 blocks " + plain},
      {{0, ev::UpdateProgress{2, 2, evil, 2048, 4096, 4096, true, evil}},
       "update progress 2/2 blocks " + plain + ", 2048/4096 bytes, not installed: " + plain},
      {{0, ev::WindowRequest{req::Message{evil}, kMainWindow}}, "window message 0 " + plain},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatEventLine(c.event), c.line);
    // The JSON's "text" is the printed line.
    const std::string json = FormatEventJson(c.event);
    EXPECT_EQ(json.find('\n'), std::string::npos) << json;
    EXPECT_EQ(json.find('\x1b'), std::string::npos) << json;
  }
}

// A line that reaches the output with a raw control character (a text some
// caller did not escape) is still one line on the stream.
TEST(HeadlessEscapeTest, TheOutputWritesOneLinePerCall) {
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* stream = ::open_memstream(&buffer, &size);
  ASSERT_NE(stream, nullptr);
  {
    CHeadlessOutput out(stream);
    out.Line("window message 0 a\nstate 5 failed\x1b[2J \\ok");
    out.Line("next");
  }
  std::fclose(stream);
  const std::string written(buffer, size);
  std::free(buffer);
  EXPECT_EQ(written, "window message 0 a\\nstate 5 failed\\x1b[2J \\ok\nnext\n");
}

}  // namespace
}  // namespace cp
