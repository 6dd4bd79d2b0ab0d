// Random server messages through the session's own connection handler: the
// update step (identifiers 0 to 9), the login messages into the real login
// step of a session, and every other identifier into the dispatch.
//
// Header-only, so that a unit test can check the harness's reset too.
//
// Building the configuration data (the label catalogue and the records of
// 2000 clients, megabytes to allocate and clear) is most of the cost of an
// input, so it is built once and put back after each input: labels and
// systems cleared, every record overwritten with its image from a fresh
// instance, the per-client records of every client number the input could
// have written (the session's number before and after each message). The
// session, the update step, the settings and the selector sets are cheap and
// are made anew for each input. A finding therefore reproduces from its file
// alone; ResetChecked compares the configuration with a fresh instance.
//
// The input is a sequence of records:
//   u8 flags, u16 identifier, u16 parameter, u16 length, then that many
//   payload bytes (fewer when the input ends).
// Flags: bit 0 poll the handler afterwards; bit 1 login finished; bit 2
// session established (either counts as a login the server accepted); bits 3-4 handler state before
// the message (keep, 10 awaiting the login response, 9 sending the login request, 12 logged in);
// bit 5 start the update download (bit 6: download or not); bit 7 cancel the download.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "config/configuration_data.h"
#include "runtime/clock.h"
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

namespace cp::fuzz {

// The session's view for the dispatch; the login and audio flags come from
// the input, since the real ones need a voice path test on the network.
class DispatchFuzzContext final : public IDispatchContext {
 public:
  explicit DispatchFuzzContext(CServerSession& session) : session_(session) {}
  std::string PeerText() const override { return "fuzz"; }
  std::string LoginName() const override { return session_.Handler().Login().LoginName(); }
  bool IsLoginFinished() const override { return loginFinished; }
  bool IsLoginAccepted() const override { return loginAccepted; }
  bool IsAudioPathReady() const override { return established; }
  uint16_t ClientNumber() const override { return session_.ClientNumber(); }
  VersionRecord ServerVersion() const override { return session_.ServerVersion(); }
  void SetSendAudioReport(uint32_t received, uint32_t lost) override {
    session_.SetSendAudioReport(received, lost);
  }
  bool PostPanelCommand(uint32_t command, uint32_t parameter) override {
    sink = sink * 1099511628211ull + command * 31 + parameter;
    return true;
  }
  void RequestClose() override { session_.Handler().RequestClose(); }
  bool DispatchLoginMessage(uint16_t identifier, std::span<const uint8_t> payload) override {
    return cp::DispatchLoginMessage(session_.Handler().Login(), identifier, payload);
  }
  bool loginFinished = false;
  bool loginAccepted = false;
  bool established = false;
  uint64_t sink = 0;

 private:
  CServerSession& session_;
};

class DispatchFuzzSettings final : public IDispatchSettings {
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

class DispatchFuzzNoLaunch final : public IInstallerLauncher {
 public:
  int Launch(int, const std::string&, const std::vector<std::string>&) override { return 0; }
};

// FNV-1a over the state a test compares.
class Digest {
 public:
  void Add(std::span<const uint8_t> bytes) {
    for (uint8_t b : bytes) value_ = (value_ ^ b) * 1099511628211ull;
  }
  void Add(uint64_t v) {
    for (int i = 0; i < 8; ++i)
      value_ = (value_ ^ static_cast<uint8_t>(v >> 8 * i)) * 1099511628211ull;
  }
  uint64_t Value() const { return value_; }

 private:
  uint64_t value_ = 14695981039346656037ull;
};

// Everything the configuration data answers, over every client and label.
inline uint64_t ConfigurationDigest(const CConfigurationData& config) {
  Digest d;
  d.Add(config.GetSelectorConfigurationRecord().Bytes());
  d.Add(config.GetServerAddresses().Bytes());
  d.Add(config.GetUserInterfaceSettings().Bytes());
  d.Add(config.GetClientCredentials().Bytes());
  d.Add(config.GetSelectorVolumeGains().Bytes());
  for (const BitSet& set : {config.GetClientConnectionState(), config.GetSystemConnectionState()}) {
    d.Add(set.Bytes());
    for (uint16_t bit = set.NextSetBit(0xFFFF); bit != 0xFFFF; bit = set.NextSetBit(bit))
      d.Add(bit);
  }
  for (int client = 0; client < CConfigurationData::kClientCount; ++client) {
    d.Add(config.GetAudioOptions(client).Bytes());
    d.Add(config.GetClientOptions(client).Bytes());
  }
  const SystemListImage systems = config.GetSystemEntries();
  d.Add(static_cast<uint64_t>(systems.count));
  d.Add(systems.bytes);
  d.Add(static_cast<uint64_t>(config.LabelCount()));
  for (int id = kFirstLabelId; id <= kLastLabelId; ++id) {
    if (const auto info = config.GetLabelInfo(id)) {
      d.Add(static_cast<uint64_t>(id));
      d.Add(info->Bytes());
    }
  }
  for (int type = 0; type < 4; ++type) {
    int label = -1;
    for (int n = 0; n < 30000 && config.NextLabel(label, type, 0, 0, true) != -1; ++n) {
      d.Add(static_cast<uint64_t>(label));
    }
  }
  return d.Value();
}

class DispatchFuzzHarness {
 public:
  DispatchFuzzHarness() = default;
  DispatchFuzzHarness(const DispatchFuzzHarness&) = delete;
  DispatchFuzzHarness& operator=(const DispatchFuzzHarness&) = delete;

  // Runs one input and puts the configuration data back. Returns a digest
  // of what the input did: commands posted, settings written and the
  // session's answers; with `configuration`, the configuration data it left
  // (before the reset) goes into the digest and is stored there too.
  uint64_t Run(std::span<const uint8_t> data, uint64_t* configuration = nullptr) {
    ManualClock clock(1000);
    CMemorySessionSettings sessionSettings;
    CMemoryServerRecords records;
    CServerSession session(sessionSettings, records, clock);
    session.Handler().Login().SetCredentials("fuzz", "secret");

    DispatchFuzzContext context(session);
    DispatchFuzzSettings settings;
    CSessionSelectorSets sets;
    CServerMessageDispatcher dispatcher(context, config_, settings, sets, "");
    dispatcher.SetTimerResolutionSetter([](uint16_t) {});

    CUpdatePolicy policy;
    DispatchFuzzNoLaunch launcher;
    UpdateEnvironment env;
    env.publicKey = [] { return std::string(64, 'a'); };
    env.launcher = &launcher;
    env.restartCommandLine = "\"/p\" /login_name a /login_password b";
    env.temporaryFolder = Folder();
    env.policy = &policy;
    env.ownVersionWord = 0x10000000;
    CServerConnectionUpdateSubHandler update(env, clock);

    CServerConnectionHandler& handler = session.Handler();
    handler.SetUpdateSubHandler(&update);
    handler.SetMessageDispatcher(&dispatcher);
    handler.OnConnect();

    size_t at = 0;
    while (at + 7 <= data.size()) {
      const uint8_t flags = data[at];
      const uint16_t id = ReadLe16(&data[at + 1]);
      const uint16_t parameter = ReadLe16(&data[at + 3]);
      size_t length = ReadLe16(&data[at + 5]);
      at += 7;
      if (length > data.size() - at) length = data.size() - at;
      const std::span<const uint8_t> payload = data.subspan(at, length);
      at += length;
      context.loginFinished = flags & 2;
      context.established = flags & 4;
      context.loginAccepted = (flags & 6) != 0;
      if (const int32_t state = kStateBefore[(flags >> 3) & 3]; state != -2) {
        handler.SetState(state);
      }
      NoteClient(session.ClientNumber());
      handler.OnMessage(id, parameter, payload);
      NoteClient(session.ClientNumber());
      if (id <= kLastUpdateMessageId) {
        if (flags & 32) update.StartDownload(handler, flags & 64);
        if (flags & 128) update.CancelDownload();
      }
      // State 11 is the voice path test, which needs a server on the network.
      if ((flags & 1) && handler.State() != kHandlerStateTestAudio) handler.OnPoll();
      clock.Advance(250);
      while (handler.CurrentQueue().Front()) handler.CurrentQueue().PopFront();
    }
    handler.OnDisconnect();
    handler.SetUpdateSubHandler(nullptr);
    handler.SetMessageDispatcher(nullptr);

    Digest d;
    d.Add(context.sink);
    d.Add(settings.server ^ static_cast<uint64_t>(settings.secondary) << 32);
    d.Add(settings.port);
    d.Add(update.Progress().blocksReceived);
    d.Add(session.ClientNumber());
    d.Add(session.ErrorText().size());
    d.Add(static_cast<uint64_t>(handler.State()));
    if (configuration != nullptr) {
      *configuration = ConfigurationDigest(config_);
      d.Add(*configuration);
    }

    ResetConfiguration();
    const std::filesystem::path folder(Folder());
    std::error_code error;
    if (!std::filesystem::is_empty(folder, error) || error) {
      std::filesystem::remove_all(folder, error);
      std::filesystem::create_directories(folder, error);
    }
    return d.Value();
  }

  // The configuration data equals a fresh instance's.
  bool ResetChecked() const { return ConfigurationDigest(config_) == FreshDigest(); }
  static uint64_t FreshDigest() {
    static const uint64_t digest = ConfigurationDigest(Fresh());
    return digest;
  }

 private:
  static constexpr int32_t kStateBefore[4] = {-2, kHandlerStateAwaitResponse, kHandlerStateLogin,
                                              kHandlerStateLoggedIn};

  // A configuration as built, for its records' images.
  static const CConfigurationData& Fresh() {
    static const CConfigurationData fresh;
    return fresh;
  }

  // The download folder of the update step; removed at exit.
  static const char* Folder() {
    static char folder[] = "/tmp/fuzz_dispatch_XXXXXX";
    static const bool made = [] {
      if (::mkdtemp(folder) == nullptr) return false;
      std::atexit([] { std::filesystem::remove_all(folder); });
      return true;
    }();
    return made ? folder : "/nonexistent";
  }

  void NoteClient(uint16_t client) {
    if (client >= CConfigurationData::kClientCount) return;
    if (std::find(clients_.begin(), clients_.end(), client) == clients_.end()) {
      clients_.push_back(client);
    }
  }

  // Each record is put back only when it differs from a fresh one's: most
  // inputs change few of them, and copying is what the reset costs.
  template <class Record, class Store>
  static void Restore(const Record& now, const Record& fresh, Store store) {
    if (!std::equal(now.Bytes().begin(), now.Bytes().end(), fresh.Bytes().begin())) {
      store(fresh.Bytes());
    }
  }

  void ResetConfiguration() {
    const CConfigurationData& fresh = Fresh();
    CConfigurationData& c = config_;
    // No slot used since the last clear: no label and no address was entered.
    if (c.LabelCount() != 0) c.ClearLabels();
    c.ResetSystems();
    using Bytes = std::span<const uint8_t>;
    Restore(c.GetSelectorConfigurationRecord(), fresh.GetSelectorConfigurationRecord(),
            [&](Bytes b) { c.StoreSelectorConfiguration(b); });
    Restore(c.GetServerAddresses(), fresh.GetServerAddresses(),
            [&](Bytes b) { c.StoreServerAddresses(b); });
    Restore(c.GetUserInterfaceSettings(), fresh.GetUserInterfaceSettings(),
            [&](Bytes b) { c.StoreUserInterfaceSettings(b); });
    Restore(c.GetClientCredentials(), fresh.GetClientCredentials(),
            [&](Bytes b) { c.StoreClientCredentials(b); });
    Restore(c.GetSelectorVolumeGains(), fresh.GetSelectorVolumeGains(),
            [&](Bytes b) { c.StoreSelectorVolumeGains(b); });
    c.StoreClientConnectionState(fresh.GetClientConnectionState().Bytes());
    c.StoreSystemConnectionState(fresh.GetSystemConnectionState().Bytes());
    for (uint16_t client : clients_) {
      c.StoreAudioOptions(client, fresh.GetAudioOptions(client).Bytes());
      c.StoreClientOptions(client, fresh.GetClientOptions(client).Bytes());
    }
    clients_.clear();
  }

  CConfigurationData config_;
  std::vector<uint16_t> clients_;
};

}  // namespace cp::fuzz
