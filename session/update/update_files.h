// Files of an update download: the private download folder and the
// component file being written.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace cp {

// $TMPDIR when set and absolute, else /tmp.
std::string TemporaryFolder();

// "<temporary>/TKP_Update_0x%08x_(%08x)" of the update version word and the
// millisecond clock, created with mode 0700. An existing entry of that name
// is used only when it is a real folder (not a link) owned by this user and
// closed to everyone else. Empty (errno set) on failure.
std::string CreateUpdateDownloadFolder(const std::string& temporaryFolder, uint32_t versionWord,
                                       uint32_t nowMs);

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
