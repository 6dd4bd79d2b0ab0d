// Collects the lines written to the debug channel while it is alive. While
// it lives every filtered level passes, so tests see LogInfo/LogDetail lines
// too; the default filter is restored at the end.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace cp::test {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Lines as written to the channel (with their newline, where one was added).
  std::vector<std::string> Lines() const;
  // The same lines without the trailing newline.
  std::vector<std::string> Messages() const;
  // True when some line contains `text`.
  bool Contains(const std::string& text) const;
  int Count(const std::string& text) const;
  void Clear();

 private:
  static void Channel(const char* text);
};

}  // namespace cp::test
