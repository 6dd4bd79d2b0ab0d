// Random server messages through the session's own connection handler: the
// update step (identifiers 0 to 9), the login messages into the real login
// step of a session, and every other identifier into the dispatch.
// Everything is made anew for each input, so a finding reproduces from its
// file alone.
//
// The input is a sequence of records:
//   u8 flags, u16 identifier, u16 parameter, u16 length, then that many
//   payload bytes (fewer when the input ends).
// Flags: bit 0 poll the handler afterwards; bit 1 login finished; bit 2
// session established (either counts as a login the server accepted); bits 3-4 handler state before
// the message (keep, 10 awaiting the login response, 9 sending the login request, 12 logged in);
// bit 5 start the update download (bit 6: download or not); bit 7 cancel the download.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "config/configuration_data.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "session/connection/server_connection_handler.h"
#include "session/dispatch/dispatch_context.h"
#include "session/dispatch/server_message_dispatch.h"
#include "session/dispatch/server_message_dispatcher.h"
#include "session/dispatch/session_selector_sets.h"
#include "session/login/login_sub_handler.h"
#include "session/protocol/frame.h"
#include "session/protocol/message_ids.h"
#include "session/server_session.h"
#include "session/session_settings.h"
#include "session/update/server_update_sub_handler.h"
#include "session/update/update_installer.h"
#include "session/update/update_policy.h"

namespace {

// The session's view for the dispatch; the login and audio flags come from
// the input, since the real ones need a voice path test on the network.
class FuzzContext final : public cp::IDispatchContext {
 public:
  explicit FuzzContext(cp::CServerSession& session) : session_(session) {}
  std::string PeerText() const override { return "fuzz"; }
  std::string LoginName() const override { return session_.Handler().Login().LoginName(); }
  bool IsLoginFinished() const override { return loginFinished; }
  bool IsLoginAccepted() const override { return loginAccepted; }
  bool IsAudioPathReady() const override { return established; }
  uint16_t ClientNumber() const override { return session_.ClientNumber(); }
  cp::VersionRecord ServerVersion() const override { return session_.ServerVersion(); }
  void SetSendAudioReport(uint32_t received, uint32_t lost) override {
    session_.SetSendAudioReport(received, lost);
  }
  bool PostPanelCommand(uint32_t command, uint32_t parameter) override {
    sink ^= command * 31 + parameter;
    return true;
  }
  void RequestClose() override { session_.Handler().RequestClose(); }
  bool DispatchLoginMessage(uint16_t identifier, std::span<const uint8_t> payload) override {
    return cp::DispatchLoginMessage(session_.Handler().Login(), identifier, payload);
  }
  bool loginFinished = false;
  bool loginAccepted = false;
  bool established = false;
  uint32_t sink = 0;

 private:
  cp::CServerSession& session_;
};

class FuzzSettings final : public cp::IDispatchSettings {
 public:
  uint32_t GetServerAddressIPv4() override { return server; }
  void SetServerAddressIPv4(uint32_t a) override { server = a; }
  void SetDataIpPort(uint16_t p) override { port = p; }
  void SetSecondaryServerAddressIPv4(uint32_t a) override { secondary = a; }
  void SetSecondaryServerIpPort(uint16_t p) override { port ^= p; }
  void StoreServerCredentials(const std::string& n, const std::string& p) override {
    port ^= static_cast<uint16_t>(n.size() + p.size());
  }
  uint32_t server = 0x0100007F;
  uint32_t secondary = 0;
  uint16_t port = 0;
};

volatile uint32_t g_observed = 0;

class NoLaunch final : public cp::IInstallerLauncher {
 public:
  int Launch(int, const std::string&, const std::vector<std::string>&) override { return 0; }
};

void Quiet(const char*) {}

// The download folder of the update step; removed at exit.
const char* Folder() {
  static char folder[] = "/tmp/fuzz_dispatch_XXXXXX";
  static const bool made = [] {
    if (::mkdtemp(folder) == nullptr) return false;
    std::atexit([] { std::filesystem::remove_all(folder); });
    return true;
  }();
  return made ? folder : "/nonexistent";
}

constexpr int32_t kStateBefore[4] = {-2, cp::kHandlerStateAwaitResponse, cp::kHandlerStateLogin,
                                     cp::kHandlerStateLoggedIn};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool init = [] {
    cp::SetDebugChannel(&Quiet);
    return true;
  }();
  (void)init;

  cp::ManualClock clock(1000);
  cp::CMemorySessionSettings sessionSettings;
  cp::CMemoryServerRecords records;
  cp::CServerSession session(sessionSettings, records, clock);
  session.Handler().Login().SetCredentials("fuzz", "secret");

  FuzzContext context(session);
  FuzzSettings settings;
  cp::CConfigurationData config;
  cp::CSessionSelectorSets sets;
  cp::CServerMessageDispatcher dispatcher(context, config, settings, sets, "");
  dispatcher.SetTimerResolutionSetter([](uint16_t) {});

  cp::CUpdatePolicy policy;
  NoLaunch launcher;
  cp::UpdateEnvironment env;
  env.publicKey = [] { return std::string(64, 'a'); };
  env.launcher = &launcher;
  env.restartCommandLine = "\"/p\" /login_name a /login_password b";
  env.temporaryFolder = Folder();
  env.policy = &policy;
  env.ownVersionWord = 0x10000000;
  cp::CServerConnectionUpdateSubHandler update(env, clock);

  cp::CServerConnectionHandler& handler = session.Handler();
  handler.SetUpdateSubHandler(&update);
  handler.SetMessageDispatcher(&dispatcher);
  handler.OnConnect();

  size_t at = 0;
  while (at + 7 <= size) {
    const uint8_t flags = data[at];
    const uint16_t id = cp::ReadLe16(data + at + 1);
    const uint16_t parameter = cp::ReadLe16(data + at + 3);
    size_t length = cp::ReadLe16(data + at + 5);
    at += 7;
    if (length > size - at) length = size - at;
    const std::span<const uint8_t> payload(data + at, length);
    at += length;
    context.loginFinished = flags & 2;
    context.established = flags & 4;
    context.loginAccepted = (flags & 6) != 0;
    if (const int32_t state = kStateBefore[(flags >> 3) & 3]; state != -2) handler.SetState(state);
    handler.OnMessage(id, parameter, payload);
    if (id <= cp::kLastUpdateMessageId) {
      if (flags & 32) update.StartDownload(handler, flags & 64);
      if (flags & 128) update.CancelDownload();
    }
    // State 11 is the voice path test, which needs a server on the network.
    if ((flags & 1) && handler.State() != cp::kHandlerStateTestAudio) handler.OnPoll();
    clock.Advance(250);
    while (handler.CurrentQueue().Front()) handler.CurrentQueue().PopFront();
  }
  handler.OnDisconnect();
  handler.SetUpdateSubHandler(nullptr);
  handler.SetMessageDispatcher(nullptr);
  g_observed = context.sink ^ settings.port ^ update.Progress().blocksReceived ^
               session.ClientNumber() ^ static_cast<uint32_t>(session.ErrorText().size());
  std::filesystem::remove_all(Folder());
  std::filesystem::create_directories(Folder());
  return 0;
}
