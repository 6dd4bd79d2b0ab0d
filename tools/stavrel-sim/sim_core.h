// The simulated server without its sockets: every control connection, the
// compatibility and update exchange, login, the panels' requests, the talk
// and listen paths between panels, the voice datagrams and the control
// commands. A transport (net_server.h, or a test) moves the bytes; all
// calls come from one thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/clock.h"
#include "tools/stavrel-sim/endpoint.h"
#include "tools/stavrel-sim/event_sink.h"
#include "tools/stavrel-sim/out_message.h"
#include "tools/stavrel-sim/sim_config.h"
#include "tools/stavrel-sim/talk_router.h"
#include "tools/stavrel-sim/voice_mixer.h"

namespace cp::sim {

// How long a connection that is to be closed may take to send what it holds.
inline constexpr uint32_t kCloseFlushMs = 1000;
inline constexpr size_t kMaxConnections = 64;

// The saved state of a SimCore (SimCore::Save), to return to with
// SimCore::Restore.
class SimSnapshot {
 public:
  SimSnapshot(SimSnapshot&&) noexcept;
  SimSnapshot& operator=(SimSnapshot&&) noexcept;
  ~SimSnapshot();
  // The clock's time when it was saved.
  uint32_t NowMs() const;

 private:
  friend class SimCore;
  struct State;
  explicit SimSnapshot(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

class SimCore {
 public:
  SimCore(SimConfig config, const IClock& clock, EventSink& events);
  ~SimCore();
  SimCore(const SimCore&) = delete;
  SimCore& operator=(const SimCore&) = delete;

  // The ports the transport listens on; they go into the server addresses.
  void SetPorts(uint16_t tcpPort, uint16_t audioPort);

  // A new control connection; returns its id, or -1 when there are already
  // kMaxConnections.
  int Open(const Endpoint& peer, const Endpoint& local);
  void Receive(int id, std::span<const uint8_t> bytes);
  // Timers of every connection (keep-alive, time-out); call every few ms.
  void Poll();
  // Bytes waiting to be written to the connection (nullptr: no such id).
  const std::vector<uint8_t>* Outbound(int id) const;
  void Written(int id, size_t count);
  // True when the transport should close the connection now: a close was
  // asked for and what was queued has gone out (or had kCloseFlushMs).
  bool WantsClose(int id) const;
  // The connection is gone (closed by either side); ends its session.
  void Close(int id, const std::string& reason);
  std::vector<int> Connections() const;

  // One datagram on the voice port; returns the answer to send back.
  std::optional<std::vector<uint8_t>> Datagram(const Endpoint& from,
                                               std::span<const uint8_t> bytes);
  // Voice datagrams to send to the panels (mixed by Poll), in order.
  std::vector<VoiceDatagramOut> TakeVoiceOutput() { return voice_->TakeOutput(); }
  // How long the transport may wait before the next Poll (at most `cap` ms).
  uint32_t MsUntilVoiceDue(uint32_t cap) const { return voice_->MsUntilDue(clock_.NowMs(), cap); }

  // Executes one line of the control interface; the answer ends with a line
  // beginning "OK" or "ERROR".
  std::string Control(std::string_view line);
  bool QuitRequested() const { return quit_; }

  const SimConfig& Config() const { return config_; }

  // The whole state (configuration as changed since, connections with their
  // timers and queued bytes, talk and listen paths, impairments, the voice
  // mixer, pending control settings), so that many runs can start from one
  // logged-in setup. Only a quiet simulator can be saved (no voice in
  // flight, see VoiceMixer::Quiet); otherwise nullopt and `why`.
  std::optional<SimSnapshot> Save(std::string& why) const;
  // Returns to a state this simulator saved, without events. The clock must
  // read the snapshot's time again (SimSnapshot::NowMs); false and `why`
  // otherwise, and nothing changes.
  bool Restore(const SimSnapshot& snapshot, std::string& why);
  // Every part of the state, one line per item: two simulators that
  // describe it alike behave alike.
  std::string DescribeState() const;
  const TalkRouter& Router() const { return router_; }

 private:
  struct Connection;
  enum class Compatibility { kUnknown, kCompatible, kIncompatible };

  Connection* Find(int id) const;
  Connection* FindClient(uint16_t client) const;
  void Event(const std::string& line) { events_.Event(line); }
  std::string Who(const Connection& c) const;
  void Send(Connection& c, const OutMessage& m);
  void Deliver(const std::vector<Delivery>& deliveries);
  // `flush`: let what is queued go out first (up to kCloseFlushMs).
  void RequestClose(Connection& c, const std::string& reason, bool flush = true);
  void BroadcastClientStates();
  std::string LabelText(int label) const;

  // Connection callbacks.
  void OnFrame(Connection& c, uint16_t identifier, uint16_t parameter,
               std::span<const uint8_t> payload);
  void OnKeepAlive(Connection& c, uint16_t parameter);
  void OnFramingError(Connection& c, const std::string& description);

  // sim_update.cpp
  void HandleUpdateMessage(Connection& c, uint16_t identifier, std::span<const uint8_t> payload);
  // sim_login.cpp
  void HandleLogin(Connection& c, std::span<const uint8_t> payload);
  void SendConfiguration(Connection& c);
  // sim_requests.cpp
  void HandleRequest(Connection& c, uint16_t identifier, uint16_t parameter,
                     std::span<const uint8_t> payload);
  void HandleSelectorRequest(Connection& c, uint16_t identifier, std::span<const uint8_t> payload);
  void HandleVolumeStep(Connection& c, std::span<const uint8_t> payload);
  void HandleMembership(Connection& c, uint16_t identifier, uint16_t parameter,
                        std::span<const uint8_t> payload);
  void HandleLoginEnable(Connection& c, std::span<const uint8_t> payload);
  void HandleUserInterfaceFile(Connection& c, std::span<const uint8_t> payload);
  // sim_control.cpp
  std::string ControlStatus() const;
  std::string ControlVoice(const std::vector<std::string>& words);
  std::string VoiceStatsLine(uint16_t client) const;

  SimConfig config_;
  const IClock& clock_;
  EventSink& events_;
  TalkRouter router_;
  std::unique_ptr<VoiceMixer> voice_;
  uint16_t tcpPort_ = 0;
  uint16_t audioPort_ = 0;
  int nextId_ = 1;
  std::map<int, std::unique_ptr<Connection>> connections_;
  int rejectNext_ = 0;
  int ignorePathTests_ = 0;      // the next path tests that go unanswered
  bool stallNextLogin_ = false;  // the next login request gets no answer at all
  bool quit_ = false;
  std::vector<std::string> reportedVoiceSources_;
};

}  // namespace cp::sim
