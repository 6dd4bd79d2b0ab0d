// The worker that owns one control connection: it reassembles and delivers
// received frames, drains the handler's current queue into the socket, sends
// keep-alives when idle and ends the connection when the peer falls silent.
//
// The thread body is split into Begin / RunPass / End so that tests can drive
// single passes on their own thread with a stepped clock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "runtime/clock.h"
#include "runtime/stopwatch.h"
#include "runtime/thread.h"
#include "session/protocol/frame.h"
#include "session/protocol/frame_assembler.h"

namespace cp {

class CConnectionHandler;
class IConnectionSocket;

inline constexpr uint32_t kCommunicationTimeoutMs = 3500;
inline constexpr uint32_t kKeepAliveIntervalMs = 1250;
inline constexpr uint32_t kConnectionPollMs = 10;
inline constexpr uint32_t kConnectionPartialPollMs = 1;
// After a pass that received and sent nothing the thread waits longer; data
// from the server and requests queued for it end the wait at once.
inline constexpr uint32_t kConnectionIdlePollMs = 100;

class CConnectionThread : public CThread, private IFrameEvents {
 public:
  // The socket and the handler are not owned; both must outlive the thread.
  CConnectionThread(IConnectionSocket& socket, CConnectionHandler& handler,
                    const IClock& clock = SystemClock::Instance(),
                    size_t bufferSize = kConnectionBufferBytes);
  ~CConnectionThread() override;

  // Steps 1-3 of the body: attach the handler, allocate the buffers, start
  // the stopwatches. False when the buffers could not be allocated (End must
  // still be called).
  bool Begin();
  // One pass of the loop without its sleep; false when the loop must end.
  bool RunPass();
  // Milliseconds to wait after the last pass: 1 after a partial frame, 10
  // after a pass that moved data, after a quiet one up to
  // kConnectionIdlePollMs but no longer than until the keep-alive or the
  // communication time-out is due, so both keep their exact timing.
  uint32_t PassSleepMs() const;
  // Waits PassSleepMs, ending early when the socket or the current queue has
  // something for the next pass.
  void WaitForNextPass();
  // Closes the socket, detaches the handler, frees the buffers. The handler
  // is not touched afterwards.
  void End();

  uint32_t CommunicationTimeoutMs() const { return commTimeout_.Duration(); }

 protected:
  void Thread() override;

 private:
  void OnFrameHeader() override;
  void OnFrame(uint16_t identifier, uint16_t parameter, std::span<const uint8_t> payload) override;
  bool ReceiveStep();
  size_t BuildFromQueue();
  void SendBuilt(size_t length, size_t alreadySent);
  void SendKeepAlive();

  IConnectionSocket& socket_;
  CConnectionHandler& handler_;
  const IClock& clock_;
  size_t bufferSize_;
  std::string peerText_;
  uint32_t peerAddress_ = 0;
  uint16_t peerPort_ = 0;
  uint32_t localAddress_ = 0;
  uint16_t localPort_ = 0;
  FrameAssembler receive_;
  std::unique_ptr<uint8_t[]> send_;
  Stopwatch commTimeout_;
  Stopwatch keepAlive_;
  bool stop_ = false;
  bool partial_ = false;
  bool busy_ = true;  // the last pass received or sent something
  bool attached_ = false;
};

// Starts a self-deleting connection thread for `handler` on the connected
// `socket` and waits (1 ms steps) until the handler has been connected.
// False (and logged) when the thread could not be started.
bool StartConnectionThread(CConnectionHandler& handler, IConnectionSocket& socket,
                           const IClock& clock = SystemClock::Instance());

}  // namespace cp
