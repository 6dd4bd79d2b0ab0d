// Header-only: test programs are built from *_test.cpp files alone.
// Runs the built controlpanel program in temporary settings, data and state
// folders, never the real ones of the account.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <string>
#include <vector>

#include "tests/support/paths.h"
#include "tests/support/temp_dir.h"

namespace cp::test {

struct RunResult {
  int exitCode = -1;
  std::string errorOutput;
};

class PanelRun {
 public:
  PanelRun();
  const std::string& Root() const { return dir_.Path(); }
  std::string MachineRoot() const { return Root() + "/machine/Ombry/ControlPanel"; }
  std::string UserRoot() const { return Root() + "/user/Ombry/ControlPanel"; }
  std::string MachineFile(const std::string& profile = "Default") const {
    return MachineRoot() + "/" + profile + "/settings.conf";
  }
  std::string SecretsFile(const std::string& profile = "Default") const {
    return UserRoot() + "/" + profile + "/secrets.conf";
  }
  // The environment of a run: the temporary folders, no session bus.
  std::vector<std::string> Environment() const;

  // Runs `program` (default: the built controlpanel) with `args`; as the
  // account `uid` when it is not -1 (needs root).
  RunResult Run(const std::vector<std::string>& args, const std::string& program = "",
                uid_t uid = static_cast<uid_t>(-1)) const;

  static std::string BuiltProgram();

 private:
  TempDir dir_;
};

inline PanelRun::PanelRun() {
  for (const char* sub : {"home", "user", "machine", "data", "state"}) {
    std::filesystem::create_directories(Root() + "/" + sub);
  }
}

inline std::string PanelRun::BuiltProgram() {
  return cp::test::BinDir() + "/controlpanel";
}

// The sanitizer options of the test process (suppressions, halting, leak
// checks), which every program a test starts must run under too.
inline constexpr const char* kSanitizerVariables[] = {"ASAN_OPTIONS", "UBSAN_OPTIONS",
                                                      "TSAN_OPTIONS", "LSAN_OPTIONS"};

// Adds the test process's sanitizer variables to `env` where it does not set
// them itself.
inline void AddSanitizerEnvironment(std::vector<std::string>& env) {
  for (const char* name : kSanitizerVariables) {
    const char* value = std::getenv(name);
    if (value == nullptr) continue;
    const std::string prefix = std::string(name) + "=";
    bool set = false;
    for (const auto& e : env) set = set || e.rfind(prefix, 0) == 0;
    if (!set) env.push_back(prefix + value);
  }
}

inline std::vector<std::string> PanelRun::Environment() const {
  std::vector<std::string> env = {
      "HOME=" + Root() + "/home",
      "XDG_CONFIG_HOME=" + Root() + "/user",
      "XDG_CONFIG_DIRS=" + Root() + "/machine:/etc/xdg",
      "XDG_DATA_HOME=" + Root() + "/data",
      "XDG_STATE_HOME=" + Root() + "/state",
  };
  if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
  AddSanitizerEnvironment(env);
  return env;
}

inline RunResult PanelRun::Run(const std::vector<std::string>& args, const std::string& program,
                               uid_t uid) const {
  const std::string binary = program.empty() ? BuiltProgram() : program;
  const std::string errPath = Root() + "/stderr.txt";
  std::vector<std::string> words = {binary};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> envWords = Environment();
  std::vector<char*> envp;
  for (auto& e : envWords) envp.push_back(e.data());
  envp.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(120);
    if (uid != static_cast<uid_t>(-1) && (setgid(uid) != 0 || setuid(uid) != 0)) _exit(121);
    execve(binary.c_str(), argv.data(), envp.data());
    _exit(122);
  }
  RunResult result;
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  }
  result.errorOutput = ReadFileBytes(errPath);
  return result;
}

}  // namespace cp::test
