// What this run of the program has already decided about updates: the
// operator declined optional updates (they are not offered again until the
// program restarts), and update versions whose installer failed its
// signature check (never downloaded again during this run, whether optional
// or not, so a re-connection does not loop through the same download).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>

namespace cp {

class CUpdatePolicy {
 public:
  bool IsOptionalDeclined() const { return optionalDeclined_.load(std::memory_order_acquire); }
  void DeclineOptional() { optionalDeclined_.store(true, std::memory_order_release); }

  void RejectVersion(uint32_t versionWord);
  bool IsVersionRejected(uint32_t versionWord) const;

 private:
  std::atomic<bool> optionalDeclined_{false};
  mutable std::mutex lock_;
  std::set<uint32_t> rejected_;
};

// The one policy of the process.
CUpdatePolicy& ProcessUpdatePolicy();

}  // namespace cp
