// Random server messages through the dispatch and through the update step.
// The input is a sequence of records:
//   u8 target (bit 0: 0 dispatch, 1 update step; bit 1: poll the update
//   step afterwards; bit 2: login finished; bit 3: session established),
//   u16 identifier, u16 parameter, u16 length, then that many payload bytes
// (fewer when the input ends). Update identifiers are taken modulo 10.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "config/configuration_data.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "session/connection/connection_handler.h"
#include "session/dispatch/dispatch_context.h"
#include "session/dispatch/server_message_dispatch.h"
#include "session/dispatch/session_selector_sets.h"
#include "session/protocol/frame.h"
#include "session/update/server_update_sub_handler.h"
#include "session/update/update_installer.h"
#include "session/update/update_policy.h"

namespace {

class FuzzContext final : public cp::IDispatchContext {
 public:
  std::string PeerText() const override { return "fuzz"; }
  std::string LoginName() const override { return "fuzz"; }
  bool IsLoginFinished() const override { return loginFinished; }
  bool IsLoginAccepted() const override { return true; }
  bool IsAudioPathReady() const override { return established; }
  uint16_t ClientNumber() const override { return 3; }
  cp::VersionRecord ServerVersion() const override { return version; }
  void SetSendAudioReport(uint32_t received, uint32_t lost) override { sink ^= received ^ lost; }
  bool PostPanelCommand(uint32_t command, uint32_t parameter) override {
    sink ^= command * 31 + parameter;
    return true;
  }
  void RequestClose() override { ++sink; }
  bool DispatchLoginMessage(uint16_t identifier, std::span<const uint8_t> payload) override {
    if (identifier < 1001 || identifier > 1007) return false;
    for (uint8_t b : payload) sink += b;
    return true;
  }
  bool loginFinished = false;
  bool established = false;
  cp::VersionRecord version{4, 1, 0, 0, 0, 0};
  uint32_t sink = 0;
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

class FuzzHandler final : public cp::CConnectionHandler {
 public:
  explicit FuzzHandler(cp::IUpdateSubHandler& u) : update(u) {}
  void OnMessage(uint16_t id, uint16_t p, std::span<const uint8_t> payload) override {
    update.OnMessage(*this, id, p, payload);
  }
  void OnPoll() override {
    const int32_t s = State();
    if (s >= 0 && s <= cp::kLastUpdateState) update.OnPoll(*this);
  }
  cp::IUpdateSubHandler& update;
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool init = [] {
    cp::SetDebugChannel(&Quiet);
    return true;
  }();
  (void)init;

  FuzzContext context;
  FuzzSettings settings;
  // The configuration is large; it is made once and carries over between inputs.
  static cp::CConfigurationData config;
  static cp::CSessionSelectorSets sets;
  cp::CServerMessageDispatcher dispatcher(context, config, settings, sets, "");
  dispatcher.SetTimerResolutionSetter([](uint16_t) {});

  cp::ManualClock clock(1000);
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
  FuzzHandler handler(update);
  handler.OnConnect();
  handler.SetState(0);
  update.OnConnect(handler);

  size_t at = 0;
  while (at + 7 <= size) {
    const uint8_t target = data[at];
    const uint16_t id = cp::ReadLe16(data + at + 1);
    const uint16_t parameter = cp::ReadLe16(data + at + 3);
    size_t length = cp::ReadLe16(data + at + 5);
    at += 7;
    if (length > size - at) length = size - at;
    const std::span<const uint8_t> payload(data + at, length);
    at += length;
    context.loginFinished = target & 4;
    context.established = target & 8;
    if (target & 16) context.version = {3, 2, 0, 0, 0, 0};
    if (target & 1) {
      handler.OnMessage(static_cast<uint16_t>(id % 10), parameter, payload);
      if (target & 32) update.StartDownload(handler, target & 64);
      if (target & 128) update.CancelDownload();
    } else {
      dispatcher.DispatchServerMessage(id, parameter, payload);
    }
    if (target & 2) handler.OnPoll();
    clock.Advance(250);
    while (handler.CurrentQueue().Front()) handler.CurrentQueue().PopFront();
  }
  handler.OnDisconnect();
  g_observed = context.sink ^ settings.port ^ update.Progress().blocksReceived;
  std::filesystem::remove_all(Folder());
  std::filesystem::create_directories(Folder());
  return 0;
}
