#include "tests/support/log_capture.h"

#include <cstdio>

#include "runtime/log.h"

namespace cp::test {
namespace {
std::mutex g_mutex;
std::vector<std::string> g_lines;
int g_active = 0;
}  // namespace

LogCapture::LogCapture(Levels levels) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_lines.clear();
  ++g_active;
  const uint32_t all = 0xFFFFFFFFu;
  SetDebugFilter(1, levels == Levels::kAll ? &all : &kDefaultDebugFilterWord);
  SetDebugChannel(&LogCapture::Channel);
}

LogCapture::~LogCapture() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (--g_active == 0) {
    SetDebugChannel(nullptr);
    SetDebugFilter(1, &kDefaultDebugFilterWord);
  }
}

void LogCapture::Channel(const char* text) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_lines.emplace_back(text);
  if (std::getenv("CP_TEST_ECHO_LOG")) std::fputs(text, stderr);
}

std::vector<std::string> LogCapture::Lines() const {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_lines;
}

std::vector<std::string> LogCapture::Messages() const {
  std::vector<std::string> out = Lines();
  for (auto& line : out) {
    if (!line.empty() && line.back() == '\n') line.pop_back();
  }
  return out;
}

bool LogCapture::Contains(const std::string& text) const {
  return Count(text) > 0;
}

int LogCapture::Count(const std::string& text) const {
  std::lock_guard<std::mutex> lock(g_mutex);
  int n = 0;
  for (const auto& l : g_lines) n += l.find(text) != std::string::npos;
  return n;
}

void LogCapture::Clear() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_lines.clear();
}

}  // namespace cp::test
