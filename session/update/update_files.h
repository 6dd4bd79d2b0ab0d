// Files of an update download: the private download folder and the
// component file being written.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace cp {

// $TMPDIR when set and absolute, else /tmp.
std::string TemporaryFolder();

// Largest update the panel downloads: all components together, as announced
// and as counted while they arrive.
inline constexpr uint32_t kMaxUpdateBytes = 256u * 1024u * 1024u;
// Free space left over on the temporary folder's file system once the whole
// update is in.
inline constexpr uint64_t kUpdateSpareBytes = 16u * 1024u * 1024u;

// A new folder "<temporary>/TKP_Update_0x%08x_(%08x)_XXXXXX" of the update
// version word and the millisecond clock, made by mkdtemp (mode 0700, a name
// nobody could have prepared). Empty (errno set) on failure.
std::string CreateUpdateDownloadFolder(const std::string& temporaryFolder, uint32_t versionWord,
                                       uint32_t nowMs);

// Removes a download folder and everything in it (links are removed, never
// followed). True when nothing of it remains.
bool RemoveUpdateDownloadFolder(const std::string& folder);

// Bytes an unprivileged process may still write on the file system of
// `folder`; nullopt when that cannot be told.
std::optional<uint64_t> FreeBytesAt(const std::string& folder);

// One component file, written from block 0 on; owner-only, never through a
// symbolic link, replacing an older file of that name.
class CComponentFile {
 public:
  CComponentFile() = default;
  ~CComponentFile() { Close(); }
  CComponentFile(const CComponentFile&) = delete;
  CComponentFile& operator=(const CComponentFile&) = delete;

  // 0 or an errno value.
  int Open(const std::string& path);
  bool IsOpen() const { return fd_ >= 0; }
  // Bytes written (0 with errno set on failure).
  size_t Write(std::span<const uint8_t> data);
  // 0 or an errno value; nothing to do when not open.
  int Close();

 private:
  int fd_ = -1;
};

}  // namespace cp
