#include "session/connection/connection_thread.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "config/secret_wipe.h"
#include "runtime/errors.h"
#include "runtime/log.h"
#include "session/connection/connection_handler.h"
#include "session/connection/connection_socket.h"
#include "session/protocol/message_queue.h"

namespace cp {

CConnectionThread::CConnectionThread(IConnectionSocket& socket, CConnectionHandler& handler,
                                     const IClock& clock, size_t bufferSize)
    : CThread("Connection Thread"),
      socket_(socket),
      handler_(handler),
      clock_(clock),
      bufferSize_(std::clamp(bufferSize, kFrameOverheadBytes, kConnectionBufferBytes)),
      peerAddress_(socket.PeerAddress()),
      peerPort_(socket.PeerPort()),
      localAddress_(socket.LocalAddress()),
      localPort_(socket.LocalPort()),
      receive_(bufferSize_),
      commTimeout_(clock),
      keepAlive_(clock) {
  peerText_ = FormatPeerText(peerAddress_, peerPort_);
}

CConnectionThread::~CConnectionThread() = default;

void CConnectionThread::Thread() {
  bool run = Begin();
  while (run && !IsStopRequested()) {
    if (!RunPass()) break;
    WaitForNextPass();
  }
  End();
}

uint32_t CConnectionThread::PassSleepMs() const {
  if (partial_) return kConnectionPartialPollMs;
  if (busy_) return kConnectionPollMs;
  uint32_t ms = kConnectionIdlePollMs;
  for (const Stopwatch* due : {&keepAlive_, &commTimeout_}) {
    if (!due->Enabled()) continue;
    const uint32_t elapsed = due->Elapsed();
    const uint32_t left = elapsed >= due->Duration() ? 0 : due->Duration() - elapsed;
    ms = std::min(ms, std::max(left, kConnectionPartialPollMs));
  }
  return ms;
}

void CConnectionThread::WaitForNextPass() {
  const uint32_t ms = PassSleepMs();
  if (partial_) {
    // The rest of a frame is on its way: look again shortly.
    clock_.SleepMs(ms);
    return;
  }
  const int fds[2] = {socket_.WaitHandle(), handler_.CurrentQueue().WakeHandle()};
  clock_.WaitMs(ms, fds);
}

bool CConnectionThread::Begin() {
  handler_.SetEndpoints(peerAddress_, peerPort_, localAddress_, localPort_);
  handler_.OnConnect();
  attached_ = true;
  stop_ = false;
  partial_ = false;
  send_.reset(new (std::nothrow) uint8_t[bufferSize_]);
  if (!receive_.Allocate() || !send_) {
    LogError(ConnectionLogTag, "[%s] ***ERROR*** Unable to allocate connection buffers",
             peerText_.c_str());
    return false;
  }
  commTimeout_.Set(kCommunicationTimeoutMs);
  keepAlive_.Set(kKeepAliveIntervalMs);
  LogInfo(ConnectionLogTag, "[%s] Connection thread started", peerText_.c_str());
  return true;
}

void CConnectionThread::End() {
  socket_.Close();
  if (attached_) {
    attached_ = false;
    handler_.OnDisconnect();  // the handler may be gone once this returns
  }
  receive_.Release();
  send_.reset();
  LogInfo(ConnectionLogTag, "[%s] Connection thread terminated", peerText_.c_str());
}

bool CConnectionThread::RunPass() {
  if (stop_) return false;
  partial_ = false;
  busy_ = false;
  if (!ReceiveStep()) return false;

  handler_.OnPoll();
  handler_.OnPollLate();

  const size_t built = BuildFromQueue();
  if (built > 0) {
    busy_ = true;
    SendBuilt(built, 0);
    // A login request carries the password: no sent frame stays behind.
    WipeBytes(send_.get(), built);
  } else if (keepAlive_.Enabled() && keepAlive_.Expired()) {
    SendKeepAlive();
  }

  if (commTimeout_.Expired()) {
    LogInfo(ConnectionLogTag, "[%s] Closing connection due to communication timeout!",
            peerText_.c_str());
    stop_ = true;
    return false;
  }
  if (handler_.IsCloseRequested()) {
    LogInfo(ConnectionLogTag, "[%s] Closing connection by request of Client Handler !",
            peerText_.c_str());
    return false;
  }
  return !stop_;
}

bool CConnectionThread::ReceiveStep() {
  const std::span<uint8_t> space = receive_.FreeSpace();
  const int n = socket_.Receive(space.data(), static_cast<int>(space.size()));
  if (n == -kWsaWouldBlock) return true;
  if (n < 0) {
    LogError(ConnectionLogTag, "[%s] ***ERROR*** Socket receive error: %d", peerText_.c_str(), -n);
    return false;
  }
  if (n == 0) {
    LogInfo(ConnectionLogTag, "[%s] Connection closed by peer", peerText_.c_str());
    return false;
  }
  busy_ = true;
  const FrameCommitResult r =
      receive_.Commit(std::min(static_cast<size_t>(n), space.size()), *this, peerText_.c_str());
  partial_ = r.partial;
  return true;
}

void CConnectionThread::OnFrameHeader() {
  commTimeout_.Restart();
}

void CConnectionThread::OnFrame(uint16_t identifier, uint16_t parameter,
                                std::span<const uint8_t> payload) {
  if (identifier != kKeepAliveIdentifier) {
    handler_.OnMessage(identifier, parameter, payload);
    return;
  }
  if (parameter != commTimeout_.Duration()) {
    if (parameter == 0) {
      // 0 would make the time-out expire at once; keep the current one.
      LogError(ConnectionLogTag,
               "[%s] ***WARNING*** Keep Alive with Auto Disconnect Check Time 0 ignored",
               peerText_.c_str());
    } else {
      commTimeout_.Set(parameter);
    }
  }
  LogDetail(ConnectionLogTag, "[%s] Received Keep Alive ... Auto Disconnect Check Time: %d",
            peerText_.c_str(), parameter);
}

size_t CConnectionThread::BuildFromQueue() {
  MessageQueue& queue = handler_.CurrentQueue();
  queue.ResetWake();  // before reading, so a push from now on wakes the next wait
  size_t used = 0;
  while (const QueueEntry* e = queue.Front()) {
    const size_t need = static_cast<size_t>(e->length) + kFrameOverheadBytes;
    if (need > bufferSize_) {
      // Could never be sent; keeping it would block every later message.
      LogError(ConnectionLogTag,
               "[%s] ***ERROR*** Message ID %d dropped ... Message Size: %d exceeds %d bytes",
               peerText_.c_str(), e->Identifier(), static_cast<int>(need),
               static_cast<int>(bufferSize_));
      queue.PopFront();
      continue;
    }
    if (need > bufferSize_ - used) break;
    used += BuildFrame({send_.get() + used, bufferSize_ - used}, e->Identifier(), e->Parameter(),
                       e->Payload());
    queue.PopFront();
  }
  return used;
}

void CConnectionThread::SendBuilt(size_t length, size_t alreadySent) {
  size_t sent = alreadySent;
  while (sent < length) {
    const size_t rest = length - sent;
    const int r = socket_.Send(send_.get() + sent, static_cast<int>(rest));
    if (r < 0 && r != -kWsaWouldBlock) {
      LogError(ConnectionLogTag, "[%s] ***ERROR*** Socket send failure: %d", peerText_.c_str(), -r);
      stop_ = true;
      return;
    }
    if (r == -kWsaWouldBlock) {
      clock_.SleepMs(1);
    } else if (r == 0) {
      LogError(ConnectionLogTag, "[%s] ***ERROR*** Socket send sent zero bytes", peerText_.c_str());
      clock_.SleepMs(1);
    } else {
      const size_t done = std::min(static_cast<size_t>(r), rest);
      if (done < rest) commTimeout_.Restart();
      sent += done;
      keepAlive_.Restart();
    }
    if (sent < length && commTimeout_.Expired()) {
      LogError(ConnectionLogTag,
               "[%s] ***ERROR*** Communication timeout while sending ... Discarding %d bytes",
               peerText_.c_str(), static_cast<int>(length - sent));
      return;
    }
  }
}

void CConnectionThread::SendKeepAlive() {
  const size_t length = BuildKeepAliveFrame({send_.get(), bufferSize_},
                                            static_cast<uint16_t>(commTimeout_.Duration()));
  const int r = socket_.Send(send_.get(), static_cast<int>(length));
  if (r > 0) {
    LogInfo(ConnectionLogTag, "[%s] Keep Alive message sent to prevent connection timeout!",
            peerText_.c_str());
    keepAlive_.Restart();
    // A partly sent keep-alive must be completed, or the stream loses its framing.
    if (static_cast<size_t>(r) < length) SendBuilt(length, static_cast<size_t>(r));
  } else if (r == 0) {
    LogError(ConnectionLogTag, "[%s] ***ERROR*** Socket send sent zero bytes", peerText_.c_str());
  } else if (r != -kWsaWouldBlock) {
    LogError(ConnectionLogTag, "[%s] ***ERROR*** Socket send failure: %d", peerText_.c_str(), -r);
    stop_ = true;
  }
}

bool StartConnectionThread(CConnectionHandler& handler, IConnectionSocket& socket,
                           const IClock& clock) {
  const uint32_t before = handler.ConnectCount();
  auto* thread = new (std::nothrow) CConnectionThread(socket, handler, clock);
  if (thread != nullptr) {
    thread->SetAutoDelete(true);
    if (thread->Start()) {
      while (handler.ConnectCount() == before) SleepMs(1);
      return true;
    }
    delete thread;
  }
  LogMessage("***ERROR*** Thread failed to start likely due to exhaustion of resources!!!!");
  return false;
}

}  // namespace cp
