// Helpers of the configuration-record tests: a capture of log lines and
// builders of label records.
#pragma once

#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "config/label_catalogue.h"
#include "runtime/log.h"

namespace cp::testing {

// Collects every log line while alive.
class LogCapture {
 public:
  // The log channel is a plain function without an object, so the lines are static and shared.
  // Keep only one capture alive at a time: a second one empties the list, and its end switches
  // collecting off for both.
  LogCapture() {
    Lines().clear();
    SetDebugChannel(&LogCapture::Collect);
  }
  ~LogCapture() { SetDebugChannel(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  bool Contains(const std::string& text) const {
    std::lock_guard<std::mutex> lock(Mutex());
    for (const std::string& line : Lines()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }
  size_t Count() const {
    std::lock_guard<std::mutex> lock(Mutex());
    return Lines().size();
  }

 private:
  static std::mutex& Mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  // Log lines may come from several threads, hence the lock. The text is copied, so it need not
  // outlive the call.
  static void Collect(const char* text) {
    std::lock_guard<std::mutex> lock(Mutex());
    Lines().emplace_back(text);
  }
};

inline LabelInfo MakeLabel(int id, int type, int system, int kind, int index,
                           const std::string& name = "", int clientType = 0) {
  LabelInfo info;
  info.SetId(static_cast<int16_t>(id));
  info.SetAddress({type, system, kind, index, clientType});
  info.SetName(name);
  return info;
}

// The ID goes out as an unsigned 16-bit number: a record with ID -1 is sent as 65535, which clears
// the catalogue.
inline bool Store(CLabelList& labels, const LabelInfo& info) {
  return labels.StoreLabelInfo(static_cast<uint16_t>(info.Id()), info.Bytes());
}

// Returns a copy that stays valid after the record is gone.
template <class Record>
std::vector<uint8_t> Image(const Record& r) {
  return std::vector<uint8_t>(r.Bytes().begin(), r.Bytes().end());
}

}  // namespace cp::testing
