#include "session/login/audio_path.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include "runtime/errors.h"
#include "runtime/ip_socket.h"
#include "runtime/log.h"
#include "runtime/stopwatch.h"
#include "session/protocol/frame.h"

namespace cp {
namespace {

uint16_t BoundPort(const CIpSocket& socket) {
  uint32_t address = 0;
  uint16_t port = 0;
  return GetBoundEndpoint(socket.Handle(), address, port) ? port : 0;
}

// One send and wait; true when any datagram arrived.
bool Cancelled(const std::atomic<bool>* cancel) {
  return cancel != nullptr && cancel->load(std::memory_order_acquire);
}

bool Attempt(CIpSocket& voice, const AudioPathTarget& target, const IClock& clock,
             const std::atomic<bool>* cancel) {
  const char* name = target.loginName.c_str();
  uint8_t test[2];
  WriteLe16(test, target.clientNumber);
  if (voice.Send(test, sizeof(test)) != static_cast<int>(sizeof(test))) {
    LogMessage("{%s}: ERROR failed to send audio test message!", name);
  }
  uint8_t buffer[kAudioPathBufferBytes];
  Stopwatch wait(clock);
  wait.Set(kAudioPathWaitMs);
  for (;;) {
    const int r = voice.Receive(buffer, sizeof(buffer));
    if (r >= 0) return true;
    if (r == -kWsaWouldBlock) {
      if (Cancelled(cancel)) return false;
      if (wait.Expired()) break;
      clock.SleepMs(1);
      continue;
    }
    LogMessage("{%s}: Audio receive socket recv error: %d", name, -r);
    if (r != -kWsaMsgSize) return false;
    if (wait.Expired()) break;
  }
  LogMessage("{%s}: Timeout waiting for audio path test to complete.", name);
  return false;
}

}  // namespace

bool RunAudioPathTest(CIpSocket& voice, const AudioPathTarget& target, const IClock& clock,
                      const std::atomic<bool>* cancel) {
  const char* name = target.loginName.c_str();
  if (voice.IsOpen()) voice.Close();
  if (voice.OpenUdp(target.localAddress.c_str(), 0, target.remoteAddress.c_str(),
                    target.remotePort) != 0 ||
      !voice.IsOpen()) {
    LogMessage("{%s}: ERROR: Unable to create audio socket (%s -> %s:%d)", name,
               target.localAddress.c_str(), target.remoteAddress.c_str(), target.remotePort);
    return false;
  }
  LogMessage("{%s}: Created Audio Socket (Source port: %d)", name, BoundPort(voice));
  for (int i = 0; i < kAudioPathAttempts && !Cancelled(cancel); ++i) {
    if (Attempt(voice, target, clock, cancel)) return true;
  }
  return false;
}

}  // namespace cp
