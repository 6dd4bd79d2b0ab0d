// One settings file on disk, shared between processes.
//
// Readers take no lock: a writer never changes a file in place, it writes a
// temporary file in the same folder, flushes it and renames it over the old
// one, so a reader sees either the old or the new file, whole. Writers
// serialise through an exclusive flock on "<file>.lock" and read, change and
// replace the file while holding it, so concurrent writers of different
// values never lose each other's changes.
#pragma once

#include <functional>
#include <string>

#include "config/settings_text.h"

namespace cp {

class SettingsFile {
 public:
  enum class Access {
    kShared,     // created 0644 (less the umask)
    kOwnerOnly,  // created 0600: readable by its owner alone
  };

  explicit SettingsFile(std::string path, Access access = Access::kShared);

  const std::string& Path() const { return path_; }

  // Reads the current contents; a missing file is an empty document. Lines
  // that cannot be read are logged (by number, never their text) and skipped.
  // Returns false when the file exists but cannot be read.
  bool Load(SettingsDocument& doc) const;

  // Under the writer lock: loads the file, lets `change` edit it and, when
  // `change` returns true, replaces the file. Returns false when the lock,
  // the read or the replacement failed, or nothing needed writing.
  bool Update(const std::function<bool(SettingsDocument&)>& change) const;

  // Removes the file under the writer lock; true when it is gone.
  bool Delete() const;

 private:
  bool Replace(const std::string& text) const;
  std::string path_;
  Access access_;
};

}  // namespace cp
