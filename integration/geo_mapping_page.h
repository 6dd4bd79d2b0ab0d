// CGeoMappingPage: the geo-mapping page of IGeoMappingService on a Linux
// desktop. The page is a small HTML file with a form that posts the
// operator's login name and password to the server's geo-mapping service
// ("http://a.b.c.d:port/geomapping/Login", fields "user" and "pass") and a
// script that submits it as soon as it loads. It holds the password, so:
//
//   - it lives in a folder only the user can enter:
//     $XDG_RUNTIME_DIR/controlpanel-geomapping (made 0700; a folder of
//     another owner, or one others may enter, is refused, and so is a
//     runtime folder others may write to);
//   - the file "__GeoMapping__.html" is created afresh, owner-only (0600,
//     O_CREAT|O_EXCL|O_NOFOLLOW), never through a link;
//   - every value written into it is HTML-escaped;
//   - DeletePage removes it (the window logic's timer, 10 s after writing).
//
// The desktop's default browser opens it: "xdg-open <path>" started with
// posix_spawn, no shell; the path is its only argument. The opener is never
// waited for on the caller's thread: finished openers are reaped by the next
// call (a failing one is logged then).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "panel/logic/geo_mapping_service.h"

namespace cp {

inline constexpr char kGeoMappingFolder[] = "controlpanel-geomapping";
inline constexpr char kGeoMappingFile[] = "__GeoMapping__.html";
// The page after formatting, at most.
inline constexpr size_t kGeoMappingPageLimit = 1023;

struct GeoMappingOptions {
  // Opens the page; it gets the page's path as its only argument.
  std::string opener = "xdg-open";
  // The folder the page's own folder is made in; empty: $XDG_RUNTIME_DIR.
  std::string runtimeDirectory;
};

// `text` (UTF-8) as ISO-8859-1 HTML: characters beyond U+00FF (and invalid
// bytes) become '?', the markup characters & < > " ' and every character
// outside printable ASCII are written as character references.
std::string HtmlEscapeLatin1(std::string_view text);
// The page for `login`; nullopt when it would be longer than the limit.
std::optional<std::string> GeoMappingPageText(const GeoMappingLogin& login);

class CGeoMappingPage final : public IGeoMappingService {
 public:
  explicit CGeoMappingPage(GeoMappingOptions options = {});
  // Removes a page still there.
  ~CGeoMappingPage() override;
  CGeoMappingPage(const CGeoMappingPage&) = delete;
  CGeoMappingPage& operator=(const CGeoMappingPage&) = delete;

  bool OpenPage(const GeoMappingLogin& login) override;
  void DeletePage() override;

  // The page's path while it exists (empty otherwise).
  const std::string& PagePath() const { return path_; }
  // Openers started and not yet reaped.
  size_t RunningOpeners() const { return openers_.size(); }
  // Reaps the openers that have ended, logging those that failed.
  void ReapOpeners();

 private:
  // The page's folder, checked, open (-1 and a log line when refused).
  int OpenFolder(std::string& folderPath);
  void StartOpener();

  GeoMappingOptions options_;
  std::string path_;
  std::vector<pid_t> openers_;
};

}  // namespace cp
