// User-interface files sent by the server, through the dispatch into a real
// data folder: whatever name and length a message carries, nothing may be
// written outside that folder, nothing but plain owner-only files may appear
// in it, no temporary file may be left behind, a file that is written holds
// exactly the announced bytes, and the session's limits on files and bytes
// hold (checked against a model of what was stored).
//
// The input is a sequence of records:
//   u8 flags, u8 name length n, n name bytes, u32 announced length,
//   u16 carried length c, then c file bytes (fewer when the input ends).
// Flags bit 0: the n name bytes are the raw 42-byte name field (else each
// byte becomes one UTF-16 unit); bit 1: the session is logged in.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "config/configuration_data.h"
#include "runtime/byte_order.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "session/dispatch/dispatch_context.h"
#include "session/dispatch/panel_commands.h"
#include "session/dispatch/server_message_dispatch.h"
#include "session/dispatch/session_selector_sets.h"
#include "session/dispatch/ui_file_store.h"
#include "session/protocol/frame.h"
#include "session/protocol/message_ids.h"
#include "session/protocol/plain_file_name.h"

namespace fs = std::filesystem;

namespace {

class Context final : public cp::IDispatchContext {
 public:
  std::string PeerText() const override { return "fuzz"; }
  std::string LoginName() const override { return "fuzz"; }
  bool IsLoginFinished() const override { return loggedIn; }
  bool IsLoginAccepted() const override { return loggedIn; }
  bool IsAudioPathReady() const override { return loggedIn; }
  uint16_t ClientNumber() const override { return 1; }
  cp::VersionRecord ServerVersion() const override { return {4, 1, 0, 0, 0, 0}; }
  void SetSendAudioReport(uint32_t, uint32_t) override {}
  bool PostPanelCommand(uint32_t command, uint32_t) override {
    posted += command == cp::IDM_REFRESH_USER_INTERFACE_SETTINGS;
    return true;
  }
  void RequestClose() override {}
  bool DispatchLoginMessage(uint16_t, std::span<const uint8_t>) override { return false; }
  bool loggedIn = false;
  int posted = 0;
};

class Settings final : public cp::IDispatchSettings {
 public:
  uint32_t GetServerAddressIPv4() override { return 0; }
  void SetServerAddressIPv4(uint32_t) override {}
  void SetDataIpPort(uint16_t) override {}
  void SetSecondaryServerAddressIPv4(uint32_t) override {}
  void SetSecondaryServerIpPort(uint16_t) override {}
  void StoreServerCredentials(const std::string&, const std::string&) override {}
};

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void Quiet(const char*) {}

// <root>/data is the data folder; <root> must hold nothing else.
// A plain array: still there when the exit handler removes the folder.
fs::path Root() {
  static char folder[] = "/tmp/fuzz_ui_file_XXXXXX";
  static const bool made = [] {
    if (::mkdtemp(folder) == nullptr) __builtin_trap();
    std::atexit([] { fs::remove_all(folder); });
    return true;
  }();
  (void)made;
  return fs::path(folder);
}

std::vector<uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Reader {
  std::span<const uint8_t> data;
  bool Empty() const { return data.empty(); }
  uint8_t U8() {
    if (data.empty()) return 0;
    const uint8_t v = data[0];
    data = data.subspan(1);
    return v;
  }
  std::span<const uint8_t> Take(size_t n) {
    n = std::min(n, data.size());
    auto out = data.first(n);
    data = data.subspan(n);
    return out;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool init = [] {
    cp::SetDebugChannel(&Quiet);
    return true;
  }();
  (void)init;
  const fs::path folder = Root() / "data";
  fs::remove_all(folder);
  fs::create_directory(folder);

  Context context;
  Settings settings;
  static cp::CConfigurationData config;  // untouched by this message
  cp::CSessionSelectorSets sets;
  cp::CServerMessageDispatcher dispatcher(context, config, settings, sets, folder.string());

  // What the session has stored: name -> bytes.
  const cp::UiFileLimits limits;
  const cp::CUserInterfaceFileStore rules(folder.string());
  std::map<std::string, size_t> stored;
  size_t storedBytes = 0;

  Reader in{{data, size}};
  while (!in.Empty()) {
    const uint8_t flags = in.U8();
    const auto name = in.Take(in.U8());
    uint8_t header[4] = {in.U8(), in.U8(), in.U8(), in.U8()};
    const uint32_t announced = cp::ReadLe32(header);
    const size_t carried = static_cast<size_t>(in.U8()) | static_cast<size_t>(in.U8()) << 8;
    const auto bytes = in.Take(carried);

    std::vector<uint8_t> payload(48 + bytes.size(), 0);
    if (flags & 1) {
      std::memcpy(payload.data(), name.data(), std::min<size_t>(name.size(), 42));
    } else {
      for (size_t i = 0; i < name.size() && i < 21; ++i) payload[2 * i] = name[i];
    }
    cp::WriteLe32(payload.data() + 44, announced);
    if (!bytes.empty()) std::memcpy(payload.data() + 48, bytes.data(), bytes.size());
    // A message shorter than its header now and then.
    const size_t length = (flags & 4) ? payload.size() % 48 : payload.size();
    context.loggedIn = flags & 2;

    const int postedBefore = context.posted;
    dispatcher.DispatchServerMessage(cp::USER_INTERFACE_FILE, 0,
                                     std::span<const uint8_t>(payload.data(), length));

    // Only the data folder in the root; only plain files in it.
    for (const auto& entry : fs::directory_iterator(Root())) Check(entry.path() == folder);
    const std::string expected =
        length >= 48 ? cp::ReadUtf16Field(std::span<const uint8_t>(payload.data(), 42)) : "";
    const bool wellFormed = length >= 48 && announced != 0 && announced <= bytes.size() &&
                            rules.NameProblem(expected) == nullptr;
    const auto known = stored.find(expected);
    const size_t others = storedBytes - (known == stored.end() ? 0 : known->second);
    const bool valid = wellFormed && (known != stored.end() || stored.size() < limits.maxFiles) &&
                       others + announced <= limits.maxBytes;
    if (valid) {
      stored[expected] = announced;
      storedBytes = others + announced;
    }
    bool found = false;
    for (const auto& entry : fs::directory_iterator(folder)) {
      Check(entry.is_regular_file() && !entry.is_symlink());
      Check((entry.status().permissions() & fs::perms::all) ==
            (fs::perms::owner_read | fs::perms::owner_write));
      const std::string file = entry.path().filename().string();
      Check(file == expected && valid);
      found = true;
      const std::vector<uint8_t> contents = ReadAll(entry.path());
      Check(contents.size() == announced &&
            std::equal(contents.begin(), contents.end(), payload.begin() + 48));
    }
    Check(found == valid);
    // Every whole message asks the panel to refresh, unless its file was refused.
    const bool refresh = length >= 48 && (announced == 0 || valid);
    Check(context.posted == postedBefore + (refresh ? 1 : 0));
    fs::remove_all(folder);
    fs::create_directory(folder);
  }
  return 0;
}
