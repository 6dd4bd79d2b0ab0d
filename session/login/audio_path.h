// The voice path test made during login: the voice socket is opened towards
// the audio port of the connected server and a 2-byte path test (the client
// number) is sent; any datagram that comes back within 2000 ms proves the
// return path. At most three attempts.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "runtime/clock.h"

namespace cp {

class CIpSocket;

inline constexpr int kAudioPathAttempts = 3;
inline constexpr uint32_t kAudioPathWaitMs = 2000;
inline constexpr int kAudioPathBufferBytes = 1948;

struct AudioPathTarget {
  std::string localAddress;   // dotted IPv4 text of the local interface
  std::string remoteAddress;  // dotted IPv4 text of the server
  uint16_t remotePort = 0;    // the server's UDP audio port
  uint16_t clientNumber = 0xFFFF;
  std::string loginName;  // for the "{%s}" of the log lines
};

// Opens `voice` (closing it first if open) and runs the test. True when a
// datagram came back; on false the socket may still be open. Setting
// `cancel` ends the test within a millisecond step (false).
bool RunAudioPathTest(CIpSocket& voice, const AudioPathTarget& target, const IClock& clock,
                      const std::atomic<bool>* cancel = nullptr);

}  // namespace cp
