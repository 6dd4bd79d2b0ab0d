#include "config/desktop_secret_store.h"

#include <libsecret/secret.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "config/product_names.h"
#include "config/secret_wipe.h"
#include "runtime/log.h"

namespace cp {
namespace {

const SecretSchema* PasswordSchema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "Ombry.ControlPanel.Password";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"profile", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// Cancels `cancellable` when the scope has not ended within `timeout`.
class CallDeadline {
 public:
  explicit CallDeadline(std::chrono::milliseconds timeout) : cancellable_(g_cancellable_new()) {
    watchdog_ = std::thread([this, timeout] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!done_cv_.wait_for(lock, timeout, [this] { return done_; })) {
        g_cancellable_cancel(cancellable_);
      }
    });
  }
  ~CallDeadline() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_all();
    watchdog_.join();
    g_object_unref(cancellable_);
  }
  CallDeadline(const CallDeadline&) = delete;
  CallDeadline& operator=(const CallDeadline&) = delete;
  GCancellable* Cancellable() const { return cancellable_; }

 private:
  GCancellable* cancellable_;
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread watchdog_;
};

void LogFailure(const char* what, GError* error) {
  LogMessage("WARNING: Secret service %s failed: %s", what, error ? error->message : "unknown");
  if (error) g_error_free(error);
}

}  // namespace

CDesktopSecretStore::CDesktopSecretStore(std::chrono::milliseconds timeout) : timeout_(timeout) {}

SecretLookup CDesktopSecretStore::Lookup(const std::string& profile) {
  CallDeadline deadline(timeout_);
  GError* error = nullptr;
  gchar* found = secret_password_lookup_sync(PasswordSchema(), deadline.Cancellable(), &error,
                                             "profile", profile.c_str(), nullptr);
  if (error) {
    LogFailure("lookup", error);
    return {SecretStatus::kUnavailable, {}};
  }
  if (!found) return {SecretStatus::kNotFound, {}};
  SecretLookup r{SecretStatus::kFound, found};
  secret_password_free(found);
  return r;
}

bool CDesktopSecretStore::Store(const std::string& profile, std::string_view secret) {
  const std::string label = std::string(kProductName) + " Control Panel password (" + profile + ")";
  std::string text(secret);  // the service wants it NUL-terminated
  WipeOnExit wipeText(text);
  CallDeadline deadline(timeout_);
  GError* error = nullptr;
  const gboolean ok = secret_password_store_sync(
      PasswordSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(),
      deadline.Cancellable(), &error, "profile", profile.c_str(), nullptr);
  if (!ok || error) {
    LogFailure("store", error);
    return false;
  }
  return true;
}

bool CDesktopSecretStore::Remove(const std::string& profile) {
  CallDeadline deadline(timeout_);
  GError* error = nullptr;
  secret_password_clear_sync(PasswordSchema(), deadline.Cancellable(), &error, "profile",
                             profile.c_str(), nullptr);
  if (error) {
    LogFailure("removal", error);
    return false;
  }
  return true;
}

}  // namespace cp
