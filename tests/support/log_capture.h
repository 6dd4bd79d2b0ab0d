// Collects the lines written to the debug channel while it is alive.
//
// The debug filter stays at the process default (errors of filtered calls
// pass, info and detail lines do not), so a test sees what a user would see
// unless it asks for every level. The default filter is restored at the end.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace cp::test {

class LogCapture {
 public:
  enum class Levels {
    kDefaultFilter,  // the filter a freshly started panel has
    kAll,            // every filtered level and tag passes
  };

  explicit LogCapture(Levels levels = Levels::kDefaultFilter);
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
