// CUserInterfaceFileStore: the user-interface files (background and logo
// images) the server sends, written into the panel's data folder.
//
// The server chooses the names and the contents, so every file is written
// the careful way: the name must be a plain file name of at most 20
// characters that does not start with '.'; the bytes go to a new file of a
// random name in the same folder, created exclusively, owner-only (0600) and
// never through a symbolic link, and are renamed over the final name once
// complete. Renaming replaces whatever entry has that name (a link planted
// there is replaced, not followed) and nothing else is ever opened for
// writing.
//
// The store also limits what the server can put on the disk: at most
// `maxFiles` different names and `maxBytes` in all (a file sent again under
// the same name replaces its earlier size). A file beyond either limit is
// refused. The limits hold for the life of the store, which lives as long
// as the panel's session.
//
// Runs on the connection thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>

namespace cp {

struct UiFileLimits {
  size_t maxFiles = 16;
  size_t maxBytes = 1u << 20;  // 1 MiB
  size_t maxNameChars = 20;
};

class CUserInterfaceFileStore {
 public:
  explicit CUserInterfaceFileStore(std::string directory, UiFileLimits limits = {});

  const std::string& Directory() const { return directory_; }

  // Why `name` may not be stored, or nullptr when it may.
  const char* NameProblem(const std::string& name) const;

  // Writes `bytes` as the file `name`. Returns an empty text when it was
  // stored, otherwise why not (for the caller's log line); nothing is left
  // behind then.
  std::string Store(const std::string& name, std::span<const uint8_t> bytes);

  size_t StoredFiles() const { return sizes_.size(); }
  size_t StoredBytes() const { return storedBytes_; }

  // Replaces the random source of the temporary names (tests).
  void SetTemporaryNameSource(std::function<std::string()> source) {
    temporaryName_ = std::move(source);
  }

  // How many temporary names are tried when the first ones exist already.
  static constexpr int kTemporaryNameTries = 8;

 private:
  std::string directory_;
  UiFileLimits limits_;
  std::map<std::string, size_t> sizes_;  // stored by this store: name -> bytes
  size_t storedBytes_ = 0;
  std::function<std::string()> temporaryName_;
};

// ".uifile-" and 16 random hexadecimal digits.
std::string RandomTemporaryUiFileName();

}  // namespace cp
