#include "integration/geo_mapping_page.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "runtime/log.h"
#include "runtime/text.h"

extern char** environ;

namespace cp {
namespace {

constexpr char kLogPrefix[] = "CControlPanelDlg::ActivateGeoMapping: ";

// Closes a descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::string HtmlEscapeLatin1(std::string_view text) {
  const std::u16string units = Utf8ToUtf16(text);
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    unsigned c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size()) ++i;  // one character
    if (c > 0xFF) c = '?';  // not in ISO-8859-1 (U+FFFD marks invalid bytes)
    switch (c) {
      case 0:
        break;
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          out += "&#" + std::to_string(c) + ";";
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

std::optional<std::string> GeoMappingPageText(const GeoMappingLogin& login) {
  char action[64];
  std::snprintf(action, sizeof(action), "http://%u.%u.%u.%u:%u/geomapping/Login",
                (login.address >> 24) & 0xFFu, (login.address >> 16) & 0xFFu,
                (login.address >> 8) & 0xFFu, login.address & 0xFFu,
                static_cast<unsigned>(login.port));
  std::string page =
      "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
      "charset=iso-8859-1\"><title></title></head><body>"
      "<form method=\"post\" action=\"";
  page += action;
  page += "\"><input type=\"hidden\" name=\"user\" value=\"";
  page += HtmlEscapeLatin1(login.user);
  page += "\"><input type=\"hidden\" name=\"pass\" value=\"";
  page += HtmlEscapeLatin1(login.password);
  page +=
      "\"></form><script>document.forms[0].submit();</script>"
      "</body></html>\n";
  if (page.size() > kGeoMappingPageLimit) return std::nullopt;
  return page;
}

CGeoMappingPage::CGeoMappingPage(GeoMappingOptions options) : options_(std::move(options)) {}

CGeoMappingPage::~CGeoMappingPage() {
  DeletePage();
}

int CGeoMappingPage::OpenFolder(std::string& folderPath) {
  std::string runtime = options_.runtimeDirectory;
  if (runtime.empty()) {
    const char* env = std::getenv("XDG_RUNTIME_DIR");
    runtime = env != nullptr ? env : "";
  }
  if (runtime.empty() || runtime.front() != '/') {
    LogMessage("%s***ERROR*** no runtime folder (XDG_RUNTIME_DIR): no page", kLogPrefix);
    return -1;
  }
  const uid_t me = ::geteuid();
  Fd parent(::open(runtime.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st {};
  if (parent.get() < 0 || ::fstat(parent.get(), &st) != 0) {
    LogMessage("%s***ERROR*** runtime folder %s: %s", kLogPrefix, runtime.c_str(),
               std::strerror(errno));
    return -1;
  }
  if (st.st_uid != me || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    LogMessage(
        "%s***ERROR*** runtime folder %s is not the user's own (owner %u, mode %03o): no page",
        kLogPrefix, runtime.c_str(), static_cast<unsigned>(st.st_uid),
        static_cast<unsigned>(st.st_mode & 0777));
    return -1;
  }
  if (::mkdirat(parent.get(), kGeoMappingFolder, S_IRWXU) != 0 && errno != EEXIST) {
    LogMessage("%s***ERROR*** cannot make %s/%s: %s", kLogPrefix, runtime.c_str(),
               kGeoMappingFolder, std::strerror(errno));
    return -1;
  }
  folderPath = runtime + "/" + kGeoMappingFolder;
  Fd folder(
      ::openat(parent.get(), kGeoMappingFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0 || ::fstat(folder.get(), &st) != 0) {
    LogMessage("%s***ERROR*** page folder %s: %s", kLogPrefix, folderPath.c_str(),
               std::strerror(errno));
    return -1;
  }
  // Only the user may enter it: no group or other bits at all.
  if (!S_ISDIR(st.st_mode) || st.st_uid != me || (st.st_mode & 077) != 0) {
    LogMessage(
        "%s***ERROR*** page folder %s must belong to the user with mode 0700 (owner %u, mode "
        "%03o): no page",
        kLogPrefix, folderPath.c_str(), static_cast<unsigned>(st.st_uid),
        static_cast<unsigned>(st.st_mode & 0777));
    return -1;
  }
  return folder.release();
}

bool CGeoMappingPage::OpenPage(const GeoMappingLogin& login) {
  ReapOpeners();
  // One page at a time: the one of an earlier press goes first.
  DeletePage();
  std::optional<std::string> page = GeoMappingPageText(login);
  if (!page) {
    LogMessage("%s***ERROR*** the page would be longer than %zu characters: no page", kLogPrefix,
               kGeoMappingPageLimit);
    return false;
  }
  std::string folderPath;
  Fd folder(OpenFolder(folderPath));
  if (folder.get() < 0) {
    page->assign(page->size(), '\0');
    return false;
  }
  const std::string path = folderPath + "/" + kGeoMappingFile;
  if (path.size() >= PATH_MAX) {
    LogMessage("%s***ERROR*** page path too long: no page", kLogPrefix);
    page->assign(page->size(), '\0');
    return false;
  }
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(folder.get(), kGeoMappingFile, kFlags, S_IRUSR | S_IWUSR);
  if (fd < 0 && errno == EEXIST) {
    // Left by an earlier run (the folder is the user's alone): replaced.
    ::unlinkat(folder.get(), kGeoMappingFile, 0);
    fd = ::openat(folder.get(), kGeoMappingFile, kFlags, S_IRUSR | S_IWUSR);
  }
  Fd file(fd);
  if (file.get() < 0) {
    LogMessage("%s***ERROR*** cannot create %s: %s", kLogPrefix, path.c_str(),
               std::strerror(errno));
    page->assign(page->size(), '\0');
    return false;
  }
  path_ = path;
  // The umask may only take bits away; make sure of exactly 0600.
  const bool written = ::fchmod(file.get(), S_IRUSR | S_IWUSR) == 0 && WriteAll(file.get(), *page);
  page->assign(page->size(), '\0');
  if (::close(file.release()) != 0 || !written) {
    LogMessage("%s***ERROR*** writing %s failed: %s", kLogPrefix, path.c_str(),
               std::strerror(errno));
    return true;  // the file is there: deleted with the rest
  }
  StartOpener();
  return true;
}

void CGeoMappingPage::StartOpener() {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // The browser gets no terminal input or output of the panel's and none of
  // its other descriptors, and starts with the default signal handling.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::string program = options_.opener;
  std::string argument = path_;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = -1;
  const int result = ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (result != 0) {
    LogMessage("%sOpen browser failed: %d", kLogPrefix, result);
    return;
  }
  openers_.push_back(pid);
}

void CGeoMappingPage::ReapOpeners() {
  for (auto it = openers_.begin(); it != openers_.end();) {
    int status = 0;
    const pid_t r = ::waitpid(*it, &status, WNOHANG);
    if (r == 0) {
      ++it;
      continue;
    }
    if (r == *it) {
      const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      if (code != 0) LogMessage("%sOpen browser failed: %d", kLogPrefix, code);
    }
    it = openers_.erase(it);  // reaped, or not ours to wait for
  }
}

void CGeoMappingPage::DeletePage() {
  ReapOpeners();
  if (path_.empty()) return;
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
    LogMessage("%s***ERROR*** cannot delete %s: %s", kLogPrefix, path_.c_str(),
               std::strerror(errno));
  }
  path_.clear();
}

}  // namespace cp
