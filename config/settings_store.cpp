#include "config/settings_store.h"

#include "config/secret_wipe.h"
#include "runtime/log.h"
#include "runtime/text.h"

namespace cp {
namespace {

constexpr const char kProfileValue[] = "Profile";

// A name as it may appear in a log line: control characters become '?'.
std::string Printable(std::string_view s) {
  std::string out(Utf8Cut(s, 100));
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return out;
}

std::string ProfileFolder(const std::string& root, const std::string& name) {
  if (root.empty()) return {};
  return root + "/" + name;
}

}  // namespace

CSettingsStore::CSettingsStore() : CSettingsStore(SettingsLocations::FromEnvironment()) {}

CSettingsStore::CSettingsStore(SettingsLocations locations, std::shared_ptr<ISecretStore> secrets)
    : locations_(std::move(locations)), secrets_(std::move(secrets)) {
  if (!secrets_) secrets_ = MakeDefaultSecretStore(locations_.UserRoot());
  // Until a profile is selected the store works on "Default".
  selection_.machineWideRoot = locations_.MachineWideRoot();
  selection_.userRoot = locations_.UserRoot();
  selection_.machineWideProfile = ProfileFolder(selection_.machineWideRoot, kDefaultProfileName);
  selection_.userProfile = ProfileFolder(selection_.userRoot, kDefaultProfileName);
}

CSettingsStore::~CSettingsStore() = default;

std::unique_ptr<CSettingsStore> CSettingsStore::MakeShortLived() const {
  auto store = std::make_unique<CSettingsStore>(locations_, secrets_);
  store->selection_ = CurrentSelection();
  return store;
}

void CSettingsStore::SelectProfile(std::string_view requested) {
  Selection sel;
  sel.machineWideRoot = locations_.MachineWideRoot();
  sel.userRoot = locations_.UserRoot();

  // The choice is read in the order it is written: a writable machine-wide
  // root alone holds it (values in the per-user root, e.g. from a run of
  // another account or the secret file's folder, do not count); otherwise the
  // per-user root first, then the administrator's machine-wide choice.
  std::string name = kDefaultProfileName;
  std::optional<std::string> stored;
  auto writableRoot =
      SettingsKey::OpenForWrite(sel.machineWideRoot, !locations_.machineWideReadOnly);
  if (writableRoot) {
    stored = writableRoot->ReadString(kProfileValue, kMaxProfileNameChars);
  } else {
    if (auto userRoot = SettingsKey::OpenForRead(sel.userRoot)) {
      stored = userRoot->ReadString(kProfileValue, kMaxProfileNameChars);
    }
    if (!stored) {
      if (auto sharedRoot = SettingsKey::OpenForRead(sel.machineWideRoot)) {
        stored = sharedRoot->ReadString(kProfileValue, kMaxProfileNameChars);
      }
    }
  }
  if (stored) {
    if (const char* problem = ProfileNameProblem(*stored)) {
      LogMessage("ERROR: Stored profile name \"%s\" refused because %s; using \"%s\"",
                 Printable(*stored).c_str(), problem, kDefaultProfileName);
    } else {
      name = *stored;
    }
  }

  bool store = false;
  if (!requested.empty() && requested != name) {
    if (const char* problem = ProfileNameProblem(requested)) {
      LogMessage("ERROR: Profile name \"%s\" refused because %s; keeping profile \"%s\"",
                 Printable(requested).c_str(), problem, name.c_str());
    } else {
      name = std::string(requested);
      store = true;
    }
  }
  if (name != kDefaultProfileName) sel.profileName = name;

  if (store) {
    auto root = std::move(writableRoot);
    if (!root) root = SettingsKey::OpenForWrite(sel.userRoot);
    if (!root || !root->Write(kProfileValue, SettingsValue::String(name))) {
      LogMessage("ERROR: The profile choice \"%s\" could not be stored", name.c_str());
    }
  }
  sel.machineWideProfile = ProfileFolder(sel.machineWideRoot, name);
  sel.userProfile = ProfileFolder(sel.userRoot, name);

  std::lock_guard<std::mutex> lock(mutex_);
  selection_ = std::move(sel);
  keys_ = OpenKeys();
}

std::string CSettingsStore::GetProfileName() const {
  return CurrentSelection().profileName;
}

CSettingsStore::Selection CSettingsStore::CurrentSelection() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return selection_;
}

std::string CSettingsStore::MachineWideProfileFolder() const {
  return CurrentSelection().machineWideProfile;
}

std::string CSettingsStore::UserProfileFolder() const {
  return CurrentSelection().userProfile;
}

std::string CSettingsStore::SecretAccount() const {
  std::string name = GetProfileName();
  return name.empty() ? kDefaultProfileName : name;
}

CSettingsStore::OpenKeys CSettingsStore::Keys() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (keys_.shared || keys_.user) return keys_;
  const std::string& shared = selection_.machineWideProfile;
  if (auto key = SettingsKey::OpenForWrite(shared, !locations_.machineWideReadOnly)) {
    keys_.shared = std::move(key);
    keys_.sharedWritable = true;
    return keys_;
  }
  keys_.shared = SettingsKey::OpenForRead(shared);
  if (!keys_.shared) LogMessage("ERROR: Failed to create registry key %s", shared.c_str());
  keys_.user = SettingsKey::OpenForWrite(selection_.userProfile);
  if (!keys_.user) {
    LogMessage("ERROR: Failed to opened registry key %s", selection_.userProfile.c_str());
  }
  return keys_;
}

std::optional<uint32_t> CSettingsStore::ReadNumber(std::string_view name) {
  const OpenKeys keys = Keys();
  if (keys.user) {
    if (auto v = keys.user->ReadNumber(name)) return v;
  }
  if (keys.shared) return keys.shared->ReadNumber(name);
  return std::nullopt;
}

std::optional<std::string> CSettingsStore::ReadString(std::string_view name, size_t capacity) {
  const OpenKeys keys = Keys();
  if (keys.user) {
    if (auto v = keys.user->ReadString(name, capacity)) return v;
  }
  if (keys.shared) return keys.shared->ReadString(name, capacity);
  return std::nullopt;
}

bool CSettingsStore::Write(std::string_view name, const SettingsValue& value) {
  const OpenKeys keys = Keys();
  // A machine-wide key opened for reading refuses the write; the per-user
  // key then takes it.
  if (keys.shared && keys.shared->Write(name, value)) return true;
  return keys.user && keys.user->Write(name, value);
}

uint32_t CSettingsStore::GetNumber(std::string_view name, uint32_t defaultValue, bool writeBack) {
  if (auto v = ReadNumber(name)) return *v;
  if (writeBack) Write(name, SettingsValue::Number(defaultValue));
  return defaultValue;
}

bool CSettingsStore::SetNumber(std::string_view name, uint32_t value) {
  if (auto current = ReadNumber(name); current && *current == value) return false;
  return Write(name, SettingsValue::Number(value));
}

std::string CSettingsStore::GetString(std::string_view name, size_t capacity) {
  return ReadString(name, capacity).value_or(std::string());
}

bool CSettingsStore::SetString(std::string_view name, std::string_view value) {
  value = value.substr(0, value.find('\0'));
  if (auto current = ReadString(name, kSettingsStringCapacity); current && *current == value) {
    return false;
  }
  return Write(name, SettingsValue::String(value));
}

std::string CSettingsStore::GetPassword(size_t capacity) {
  SecretLookup r = secrets_->Lookup(SecretAccount());
  WipeOnExit wipe(r.value);
  std::string password;
  // Copied, not moved: a moved-from short string keeps its bytes.
  if (r.status == SecretStatus::kFound && Utf8Length(r.value) <= capacity) password = r.value;
  return password;
}

bool CSettingsStore::SetPassword(std::string_view password) {
  password = password.substr(0, password.find('\0'));
  const std::string account = SecretAccount();
  SecretLookup current = secrets_->Lookup(account);
  WipeOnExit wipe(current.value);
  if (current.status == SecretStatus::kFound && current.value == password) return false;
  return secrets_->Store(account, password);
}

std::string CSettingsStore::GetMachineWideString(std::string_view name,
                                                 std::string_view defaultValue,
                                                 size_t capacity) const {
  if (auto root = SettingsKey::OpenForRead(locations_.MachineWideRoot())) {
    if (auto v = root->ReadString(name, capacity)) return *v;
  }
  return std::string(defaultValue);
}

bool CSettingsStore::GetGlobalHotKeysUnrestricted() const {
  if (auto root = SettingsKey::OpenForRead(locations_.MachineWideRoot())) {
    if (auto v = root->ReadNumber("GlobalHotKeysUnrestricted")) return *v != 0;
  }
  return false;
}

CSettingsStore& GlobalSettingsStore() {
  static CSettingsStore store;
  return store;
}

}  // namespace cp
