// Where the simulator reports what happens: one line per event
// (connection, login, request with its decoded content, disconnect).
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

namespace cp::sim {

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void Event(const std::string& line) = 0;
};

// Writes each event as one line with the local time to a stream (stdout),
// flushed at once so that a reading script sees it.
class StreamEventSink final : public EventSink {
 public:
  explicit StreamEventSink(std::FILE* stream) : stream_(stream) {}
  void Event(const std::string& line) override;

 private:
  std::mutex mutex_;
  std::FILE* stream_;
};

// Name of a control-connection message, or "MESSAGE_<n>".
std::string MessageName(uint16_t identifier);

}  // namespace cp::sim
