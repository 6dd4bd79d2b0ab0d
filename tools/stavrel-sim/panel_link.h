// One control connection seen from the server: reassembles the panel's
// frames, queues the server's frames, sends a keep-alive after 1250 ms
// without sending and reports the peer silent after the time-out. No I/O:
// the transport feeds received bytes in and writes the outbound bytes out.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "runtime/clock.h"
#include "runtime/stopwatch.h"

namespace cp::sim {

inline constexpr uint32_t kKeepAliveIntervalMs = 1250;
// Outbound bytes a connection may hold before it counts as stuck.
inline constexpr size_t kMaxOutboundBytes = 16u * 1024u * 1024u;

class PanelLink {
 public:
  class Listener {
   public:
    virtual ~Listener() = default;
    // A complete frame other than a keep-alive.
    virtual void OnFrame(uint16_t identifier, uint16_t parameter,
                         std::span<const uint8_t> payload) = 0;
    virtual void OnKeepAlive(uint16_t parameter) = 0;
    // A framing error; the bytes held were discarded and reading goes on.
    virtual void OnFramingError(const std::string& description) = 0;
  };

  PanelLink(const IClock& clock, uint16_t timeoutMs);

  // Parses everything received; may call the listener several times.
  void Receive(std::span<const uint8_t> bytes, Listener& listener);

  // Queues a frame; false (nothing queued) when the payload is too large or
  // the outbound bytes would pass kMaxOutboundBytes.
  bool Send(uint16_t identifier, uint16_t parameter, std::span<const uint8_t> payload);

  // Runs the timers: queues a keep-alive when nothing was sent for 1250 ms
  // and nothing is waiting. Returns false once the peer has been silent (no
  // valid frame header) for the time-out.
  bool Poll();

  const std::vector<uint8_t>& Outbound() const { return outbound_; }
  // The transport wrote the first `count` outbound bytes.
  void Written(size_t count);

  uint16_t TimeoutMs() const { return timeoutMs_; }
  uint32_t SilentMs() const { return timeout_.Elapsed(); }
  uint32_t KeepAlivesSent() const { return keepAlivesSent_; }
  size_t PendingBytes() const { return pending_.size(); }
  // Timers, held and queued bytes, for state descriptions.
  std::string Describe() const;

 private:
  uint16_t timeoutMs_;
  Stopwatch timeout_;
  Stopwatch keepAlive_;
  std::vector<uint8_t> pending_;  // partial frame kept between reads
  std::vector<uint8_t> outbound_;
  uint32_t keepAlivesSent_ = 0;
};

}  // namespace cp::sim
