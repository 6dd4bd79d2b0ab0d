// Collects the log lines written while an instance lives (tests of one thread).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "runtime/log.h"

namespace cp::test {

class LogCapture {
 public:
  LogCapture() {
    Lines().clear();
    SetDebugChannel(&Collect);
  }
  ~LogCapture() { SetDebugChannel(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<std::string>& lines() const { return Lines(); }
  void Clear() { Lines().clear(); }
  // Lines containing `text`.
  int Count(std::string_view text) const {
    int n = 0;
    for (const auto& line : Lines()) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }

 private:
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static void Collect(const char* text) {
    std::string line(text);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    Lines().push_back(std::move(line));
  }
};

}  // namespace cp::test
