// Which folder may include which: the rules of the source tree's layers,
// checked on every #include line of the tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/paths.h"

namespace cp {
namespace {

// An include as written: "session/server_session.h" for a quoted one,
// "<sys/socket.h>" for a system one.
struct Include {
  std::string file;  // the including file, relative to the source folder
  std::string target;
  int line = 0;
};

struct Rule {
  const char* where;                 // folder (or file) the rule applies to; "" for everywhere
  const char* forbidden;             // include prefix it must not use
  std::vector<const char*> allowed;  // includes exempt from it (a folder: all it holds)
  std::vector<const char*> exempt;   // folders and files it does not apply to
};

const std::vector<Rule>& Rules() {
  static const std::vector<Rule> rules = {
      // Configuration data stands on the runtime only.
      {"config/", "session/", {}, {}},
      {"config/", "audio/", {}, {}},
      {"config/", "panel/", {}, {}},
      {"config/", "core/", {}, {}},
      // Codecs know nothing of configuration, session or panel.
      {"codecs/", "config/", {}, {}},
      {"codecs/", "session/", {}, {}},
      {"codecs/", "panel/", {}, {}},
      {"codecs/", "core/", {}, {}},
      // The runtime is the bottom layer.
      {"runtime/", "config/", {}, {}},
      {"runtime/", "codecs/", {}, {}},
      {"runtime/", "audio/", {}, {}},
      {"runtime/", "session/", {}, {}},
      {"runtime/", "panel/", {}, {}},
      {"runtime/", "core/", {}, {}},
      {"runtime/", "integration/", {}, {}},
      {"runtime/", "ui/", {}, {}},
      // Panel logic: no engines, no session (but its constant and plain
      // value headers), no sockets, no sound server, no toolkit.
      {"panel/logic/", "audio/", {}, {}},
      {"panel/logic/", "codecs/", {}, {}},
      {"panel/logic/", "core/", {}, {}},
      {"panel/logic/",
       "session/",
       {"session/protocol/message_ids.h", "session/dispatch/panel_commands.h",
        "session/protocol/version.h"},
       {}},
      {"panel/logic/", "<sys/socket.h>", {}, {}},
      {"panel/logic/", "<sys/un.h>", {}, {}},
      {"panel/logic/", "<netinet/", {}, {}},
      {"panel/logic/", "<arpa/", {}, {}},
      {"panel/logic/", "<netdb.h>", {}, {}},
      {"panel/logic/", "<pulse/", {}, {}},
      // The panel core stands under its front-ends: it includes neither the
      // headless front-end nor the window, nor the start-up above them.
      {"core/", "panel/", {"panel/logic/"}, {}},
      {"core/", "ui/", {}, {}},
      // The computer's services implement interfaces the core owns; the
      // core never includes them (the start-up picks them).
      {"core/", "integration/", {}, {}},
      {"integration/", "ui/", {}, {}},
      // The logic under the core knows nothing of the front-ends.
      {"panel/logic/", "panel/headless/", {}, {}},
      {"panel/logic/", "ui/", {}, {}},
      // The headless front-end and the window are two front-ends side by
      // side: neither includes the other.
      {"panel/headless/", "ui/", {}, {}},
      {"ui/", "panel/headless/", {}, {}},
      // The sound-server backend is chosen by the core and the entry point.
      {"", "audio/pulse/", {}, {"audio/pulse/", "core/", "panel/main.cpp", "tests/", "bench/"}},
      {"", "<pulse/", {}, {"audio/pulse/", "tests/", "bench/"}},
      // The toolkit lives under ui/ (and the window's own tests and benchmarks).
      {"", "<Q", {}, {"ui/", "tests/ui/", "bench/window_"}},
  };
  return rules;
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

std::vector<std::string> Violations(const std::vector<Include>& includes) {
  std::vector<std::string> out;
  for (const Include& inc : includes) {
    for (const Rule& rule : Rules()) {
      if (!StartsWith(inc.file, rule.where) || !StartsWith(inc.target, rule.forbidden)) continue;
      bool excused = false;
      for (const char* a : rule.allowed) {
        const std::string allowed = a;
        excused = excused || inc.target == allowed ||
                  (allowed.ends_with('/') && StartsWith(inc.target, a));
      }
      for (const char* e : rule.exempt) excused = excused || StartsWith(inc.file, e);
      if (!excused) {
        out.push_back(inc.file + ":" + std::to_string(inc.line) + " includes " + inc.target + " (" +
                      (*rule.where ? rule.where : "anywhere") + " must not include " +
                      rule.forbidden + ")");
      }
    }
  }
  return out;
}

std::vector<Include> ScanTree(const std::filesystem::path& root) {
  static const std::regex kInclude(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
  std::vector<Include> includes;
  for (auto it = std::filesystem::recursive_directory_iterator(root);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    if (it->is_directory() && (name.starts_with("build") || name.starts_with("."))) {
      it.disable_recursion_pending();
      continue;
    }
    const std::string ext = it->path().extension().string();
    if (!it->is_regular_file() || (ext != ".h" && ext != ".cpp" && ext != ".cc")) continue;
    const std::string relative = std::filesystem::relative(it->path(), root).generic_string();
    std::ifstream in(it->path());
    std::string text;
    for (int n = 1; std::getline(in, text); ++n) {
      std::smatch m;
      if (!std::regex_search(text, m, kInclude)) continue;
      includes.push_back({relative, m[1] == "<" ? "<" + m[2].str() + ">" : m[2].str(), n});
    }
  }
  return includes;
}

TEST(LayeringTest, NoFolderIncludesWhatItMustNot) {
  const std::vector<Include> includes = ScanTree(test::SourceDir());
  ASSERT_GT(includes.size(), 100u) << "the source tree was not found at " << test::SourceDir();
  std::string report;
  for (const std::string& v : Violations(includes)) report += v + "\n";
  EXPECT_EQ(report, "");
}

// The checker itself: what it must catch and what it must let pass.
TEST(LayeringTest, TheRulesCatchEachKindOfBreach) {
  struct Case {
    const char* file;
    const char* target;
    bool breach;
  };
  const Case cases[] = {
      {"config/labels.cpp", "session/server_session.h", true},
      {"codecs/opus.cpp", "config/settings_store.h", true},
      {"runtime/log.cpp", "audio/ring_buffer.h", true},
      {"panel/logic/selector_panel.cpp", "session/server_session.h", true},
      {"panel/logic/selector_panel.cpp", "session/dispatch/panel_commands.h", false},
      {"panel/logic/selector_panel.cpp", "session/protocol/message_ids.h", false},
      {"panel/logic/key_layout.cpp", "<sys/socket.h>", true},
      {"panel/logic/key_layout.cpp", "<pulse/pulseaudio.h>", true},
      {"panel/logic/key_layout.cpp", "core/panel_core.h", true},
      {"panel/headless/headless.cpp", "audio/pulse/pulse_sound_system.h", true},
      {"core/panel_core.cpp", "panel/headless/headless_output.h", true},
      {"core/panel_core.cpp", "ui/panel_window.h", true},
      {"core/panel_core.cpp", "panel/startup_options.h", true},
      {"core/panel_core.cpp", "panel/logic/selector_panel.h", false},
      {"panel/logic/window_logic.cpp", "panel/headless/headless.h", true},
      {"panel/headless/headless.cpp", "ui/panel_window.h", true},
      {"ui/panel_window.cpp", "panel/headless/headless_output.h", true},
      {"panel/main.cpp", "audio/pulse/pulse_sound_system.h", false},
      {"core/system_sound.cpp", "audio/pulse/pulse_sound_system.h", false},
      {"session/server_session.cpp", "<pulse/simple.h>", true},
      {"panel/headless/headless.cpp", "<QWidget>", true},
      {"ui/main_window.cpp", "<QWidget>", false},
      {"panel/headless/headless.cpp", "<queue>", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(!Violations({{c.file, c.target, 1}}).empty(), c.breach)
        << c.file << " -> " << c.target;
  }
}

}  // namespace
}  // namespace cp
