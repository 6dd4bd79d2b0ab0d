// Whether the program may open its window: a display that can be reached,
// or a platform that needs none.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "ui/run_window.h"

namespace cp::ui {
namespace {

class SavedVariable {
 public:
  explicit SavedVariable(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) value_ = v;
  }
  ~SavedVariable() {
    if (value_) {
      setenv(name_, value_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> value_;
};

TEST(DisplayAvailable, NeedsAReachableDisplayOrAPlatformWithoutOne) {
  SavedVariable platform("QT_QPA_PLATFORM"), display("DISPLAY"), wayland("WAYLAND_DISPLAY");
  struct Case {
    const char* platform;
    const char* display;
    const char* wayland;
    bool available;
  };
  for (const Case& c : {
           Case{nullptr, nullptr, nullptr, false},
           Case{"offscreen", nullptr, nullptr, true},
           Case{nullptr, ":987654", nullptr, false},  // no such local X server
           Case{"xcb", ":987654", nullptr, false},
           Case{nullptr, "remote.example:0", nullptr, true},
           Case{nullptr, nullptr, "/nonexistent/wayland-0", false},
           Case{"wayland", ":987654", nullptr, false},
       }) {
    auto set = [](const char* name, const char* value) {
      value != nullptr ? setenv(name, value, 1) : unsetenv(name);
    };
    set("QT_QPA_PLATFORM", c.platform);
    set("DISPLAY", c.display);
    set("WAYLAND_DISPLAY", c.wayland);
    EXPECT_EQ(DisplayAvailable(), c.available)
        << (c.platform ? c.platform : "-") << " " << (c.display ? c.display : "-") << " "
        << (c.wayland ? c.wayland : "-");
  }
}

}  // namespace
}  // namespace cp::ui
