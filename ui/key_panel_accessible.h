// The key panel for assistive technologies (screen readers, switch access):
// the view's accessible interface has one child per key on screen, the
// selector keys of the page in index order and then the control keys shown,
// each a button (the volume control a slider) named by its text, with its
// checked, pressed and disabled states and a press action that acts as a
// click on it. Qt hands them to the desktop's accessibility bus (AT-SPI on
// Linux).
//
// KeyPanelAnnouncer tells the bus when a key's look changed: the view calls
// it for every key it repaints, and it sends a state change for the states
// that differ from what it last announced for that key, and a name or
// description change, nothing while no assistive technology listens.
#pragma once

#include <QString>

class QAccessibleEvent;

#include <unordered_map>
#include <vector>

namespace cp::ui {

class KeyPanelView;

// Lets Qt build the key panel's accessible interfaces (once per process).
void InstallKeyPanelAccessibility();

// Where the announcements go: by default to QAccessible::updateAccessibility
// while an assistive technology listens (QAccessible::isActive). A sink set
// here gets every announcement instead, listened to or not (platforms
// without an accessibility bridge, such as the offscreen one, never turn
// active); nullptr restores the default.
using KeyAnnouncementSink = void (*)(QAccessibleEvent* event);
void SetKeyAnnouncementSink(KeyAnnouncementSink sink);

// What an assistive technology sees of one key.
struct AccessibleKeyLook {
  bool shown = false;
  QString name;
  QString description;
  bool checkable = false;
  bool checked = false;
  bool pressed = false;
  bool disabled = false;
  bool operator==(const AccessibleKeyLook&) const = default;
};

// Key number `key` of `view` as an assistive technology sees it.
AccessibleKeyLook LookOfKey(const KeyPanelView& view, int key);

class KeyPanelAnnouncer {
 public:
  // Key `key` of `view` may look different now: announces what changed.
  void KeyChanged(const KeyPanelView& view, int key);
  // `view` was laid out again (a page turned, a resize): when other keys are
  // on screen now, the view's children are announced as reordered and each
  // key that came or went as shown or hidden.
  void LaidOut(const KeyPanelView& view);

 private:
  std::unordered_map<int, AccessibleKeyLook> announced_;
  std::vector<int> shown_;  // the keys on screen at the last layout, sorted
};

}  // namespace cp::ui
