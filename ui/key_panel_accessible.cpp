/*
 * Presents the keys of a KeyPanelView to assistive technology as child objects of the view.
 * KeyPanelFactory makes a KeyPanelViewAccessible for the view, which lists the keys now shown and
 * creates a KeyAccessible for a key when it is first asked for. Names, descriptions and states are
 * computed by LookOfKey at the time of the query, so the interfaces cache none of them.
 * KeyPanelAnnouncer compares the same looks with those it last announced and sends events for the
 * differences. In the other direction, a press action runs through doAction to
 * KeyPanelView::ClickKey, which drives the view's input handler.
 */
#include "ui/key_panel_accessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QWindow>

#include <algorithm>
#include <iterator>
#include <map>
#include <vector>

#include "panel/logic/panel_types.h"
#include "panel/logic/scheme_tables.h"
#include "panel/logic/window_commands.h"
#include "ui/key_panel_view.h"

namespace cp::ui {
namespace {

using namespace control_key;
namespace wc = window_commands;

// Only the talk-and-listen mode spells out on and off: LookOfKey reports such a key as checked
// when either part is on, which does not tell which one. With part B on, part A off and the key
// locked, the result is "talk on, listen off, locked".
QString SelectorDescription(const PanelKey& k) {
  QStringList parts;
  switch (k.keyMode) {
    case kKeyModeTalk:
      parts << QStringLiteral("talk");
      break;
    case kKeyModeListen:
      parts << QStringLiteral("listen");
      break;
    case kKeyModeTalkListen:
      parts << (k.PartBOn() ? QStringLiteral("talk on") : QStringLiteral("talk off"))
            << (k.PartAOn() ? QStringLiteral("listen on") : QStringLiteral("listen off"));
      break;
    default:
      parts << QStringLiteral("toggle");
      break;
  }
  if (k.indication) parts << QStringLiteral("indicated");
  if (k.locked) parts << QStringLiteral("locked");
  return parts.join(QStringLiteral(", "));
}

// Control keys that switch something on and off, with the look that shows
// it on; 0 for the others.
int OnLook(int key) {
  // LookOfKey takes 0 to mean that the key cannot be checked, so a look returned here for an
  // on/off key must not be 0.
  switch (key) {
    case kKeyMicrophone:
      return wc::kLookMicrophoneOn;
    case kKeySpeaker:
      return wc::kLookSpeakerConnected;
    case kKeyPartyLine:
      return wc::kLookLeavePartyLineMode;
    case kKeyAssignment:
      return wc::kLookLeaveAssignmentMode;
    case kKeyArrangement:
      return wc::kLookLeaveArrangeMode;
    default:
      return 0;
  }
}

// The on/off keys keep one name in both states, because the checked state already tells them
// apart. Microphone select and reveal inactive are not checkable, so their name follows the look
// instead.
QString ControlName(const KeyPanelView& view, int key, int look) {
  switch (key) {
    case kKeyMicrophone:
      return QStringLiteral("Microphone");
    case kKeySpeaker:
      return QStringLiteral("Speaker");
    case kKeyMicrophoneSelect:
      return look == wc::kLookSpeakerphoneMicrophone
                 ? QStringLiteral("Select Microphone: speakerphone")
                 : QStringLiteral("Select Microphone: headset");
    case kKeyPartyLine:
      return QStringLiteral("Party Line Mode");
    case kKeyAssignment:
      return QStringLiteral("Assignment Mode");
    case kKeyArrangement:
      return QStringLiteral("Arrange Mode");
    case kKeyGeoMapping:
      return QStringLiteral("Geo-Mapping");
    case kKeyRevealInactive:
      return look == wc::kLookInactiveHidden ? QStringLiteral("Reveal Inactive Selectors")
                                             : QStringLiteral("Hide Inactive Selectors");
    case kKeyLogo:
      return QStringLiteral("Logo");
    case kKeyTitle:
      return view.Title();
    default:
      break;
  }
  // Keys not named above use their tooltip, and without one their number, such as "Key 7".
  const char* tip = ControlKeyTooltip(key, look);
  return tip != nullptr ? QString::fromLatin1(tip) : QStringLiteral("Key %1").arg(key);
}

// Selector `index` is drawn: on the page, a real key (not a blank
// position) and not hidden.
bool SelectorShown(const KeyPanelView& view, int index) {
  const auto keys = view.SelectorKeys();
  // The range check comes first because the index is used below to read the key and to ask the
  // view for its page and rectangle.
  if (index < 0 || static_cast<size_t>(index) >= keys.size()) return false;
  const PanelKey& k = keys[static_cast<size_t>(index)];
  return k.exists && !k.hidden && !k.hiddenByOption && k.emptyPosition == EmptyPosition::kNone &&
         view.SelectorOnPage(index) && !view.SelectorRect(index).Empty();
}

// Control key `key` is one to tell about (the logo only decorates).
bool ControlShown(const KeyPanelView& view, int key) {
  return key != kKeyLogo && view.ControlKeyShown(key);
}

// The keys an assistive technology sees, in the order it reads them.
std::vector<int> ShownKeys(const KeyPanelView& view) {
  // The position in this list is the child index that KeyPanelViewAccessible hands out. Selectors
  // come first by index, then control keys by number; child and indexOfChild both rely on that
  // order.
  std::vector<int> keys;
  const auto selectors = view.SelectorKeys();
  for (size_t i = 0; i < selectors.size(); ++i) {
    if (SelectorShown(view, static_cast<int>(i)))
      keys.push_back(SelectorKeyNumber(static_cast<int>(i)));
  }
  for (int key = 0; key < kControlKeyCount; ++key) {
    if (ControlShown(view, key)) keys.push_back(key);
  }
  return keys;
}

// One key as an accessible object. It holds just the key number and a QPointer that turns null
// when the view is destroyed, so the methods that use the view test it first.
class KeyAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
 public:
  KeyAccessible(KeyPanelView* view, int key) : view_(view), key_(key) {}

  int Key() const { return key_; }

  bool isValid() const override { return !view_.isNull(); }
  // A key is no QObject, so Qt cannot look this interface up by object; KeyInterface registers it
  // and keeps its id.
  QObject* object() const override { return nullptr; }
  // The handle belongs to the top-level window and is null until that window has been created
  // natively.
  QWindow* window() const override { return view_ ? view_->window()->windowHandle() : nullptr; }
  QAccessibleInterface* parent() const override {
    return view_ ? QAccessible::queryAccessibleInterface(view_.data()) : nullptr;
  }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* focusChild() const override { return nullptr; }

  QString text(QAccessible::Text t) const override {
    if (!view_) return {};
    const AccessibleKeyLook look = LookOfKey(*view_, key_);
    if (t == QAccessible::Name) return look.name;
    if (t == QAccessible::Description) return look.description;
    return {};
  }
  void setText(QAccessible::Text, const QString&) override {}

  QRect rect() const override {
    if (!view_) return {};
    const KeyRect r = IsSelectorKey(key_)  ? view_->SelectorRect(SelectorIndexOfKey(key_))
                      : key_ == kKeyVolume ? view_->VolumeTrackRect()
                                           : view_->ControlKeyRect(key_);
    const QPoint topLeft = view_->mapToGlobal(QPoint(r.left, r.top));
    // The right and bottom edges are exclusive: left 10 and right 60 give a width of 50.
    return QRect(topLeft, QSize(r.right - r.left, r.bottom - r.top));
  }
  QAccessible::Role role() const override {
    if (key_ == kKeyVolume) return QAccessible::Slider;
    return key_ == kKeyTitle ? QAccessible::StaticText : QAccessible::Button;
  }
  QAccessible::State state() const override {
    QAccessible::State s;
    if (!view_) {
      s.invalid = true;
      return s;
    }
    const AccessibleKeyLook look = LookOfKey(*view_, key_);
    s.invisible = !look.shown;
    s.checkable = look.checkable;
    s.checked = look.checked;
    s.pressed = look.pressed;
    s.disabled = look.disabled;
    return s;
  }

  void* interface_cast(QAccessible::InterfaceType type) override {
    // The cast matters: the action interface is the second base class and has its own address
    // within the object, so a bare this would be the wrong pointer behind the void*.
    return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                : nullptr;
  }

  QStringList actionNames() const override {
    // ClickKey refuses the volume and title keys too. The two conditions have to agree, or an
    // action would be offered that does nothing.
    if (!view_ || key_ == kKeyVolume || key_ == kKeyTitle) return {};
    const AccessibleKeyLook look = LookOfKey(*view_, key_);
    if (!look.shown || look.disabled) return {};
    return {pressAction()};
  }
  void doAction(const QString& name) override {
    // The action list is computed again here, so a request based on an outdated list does not
    // press a key that has since been hidden or disabled.
    if (view_ && name == pressAction() && actionNames().contains(name)) view_->ClickKey(key_);
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  QPointer<KeyPanelView> view_;
  int key_;
};

// Child indexes are worked out afresh on each call and hold only until the set of shown keys
// changes. The interfaces are stored by key number instead, so a key keeps its object when its
// index shifts.
class KeyPanelViewAccessible final : public QAccessibleWidget {
 public:
  explicit KeyPanelViewAccessible(KeyPanelView* view)
      : QAccessibleWidget(view, QAccessible::Pane) {}
  ~KeyPanelViewAccessible() override {
    // Qt's registry holds the child interfaces, so they must be removed from it by id. Deleting a
    // KeyAccessible does not touch children_, which keeps the loop valid.
    for (const auto& [key, id] : children_) QAccessible::deleteAccessibleInterface(id);
  }

  int childCount() const override { return static_cast<int>(ShownKeys(View()).size()); }
  QAccessibleInterface* child(int index) const override {
    const std::vector<int> keys = ShownKeys(View());
    if (index < 0 || static_cast<size_t>(index) >= keys.size()) return nullptr;
    return KeyInterface(keys[static_cast<size_t>(index)]);
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    const auto* key = dynamic_cast<const KeyAccessible*>(child);
    // Null here means a null pointer or an interface of another class. A key of this class that is
    // not shown at the moment gives -1 further down.
    if (key == nullptr) return -1;
    const std::vector<int> keys = ShownKeys(View());
    const auto it = std::find(keys.begin(), keys.end(), key->Key());
    return it == keys.end() ? -1 : static_cast<int>(it - keys.begin());
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    const QPoint local = View().mapFromGlobal(QPoint(x, y));
    const int key = View().HitTestAt(local.x(), local.y());
    // A hit alone is not enough: the logo may be under the point, but it is not among the children
    // and must not be returned.
    if (key < 0 || !LookOfKey(View(), key).shown) return nullptr;
    return KeyInterface(key);
  }

  // The interface of key `key`, made once and kept while the view lives.
  QAccessibleInterface* KeyInterface(int key) const {
    // Reusing the registered interface lets a client recognise the key as the same object across
    // calls.
    auto it = children_.find(key);
    if (it != children_.end()) return QAccessible::accessibleInterface(it->second);
    // The view is const here, but the key needs it mutable because its action calls ClickKey.
    auto* iface = new KeyAccessible(const_cast<KeyPanelView*>(&View()), key);
    children_[key] = QAccessible::registerAccessibleInterface(iface);
    return iface;
  }

 private:
  // The cast holds because KeyPanelFactory constructs this class for a KeyPanelView and nothing
  // else.
  const KeyPanelView& View() const { return *static_cast<const KeyPanelView*>(widget()); }

  // Mutable because child and childAt are const in Qt's interface, yet create entries on demand.
  mutable std::map<int, QAccessible::Id> children_;
};

// When set, it receives the events in place of Qt and also keeps the announcer working while no
// assistive technology is active.
KeyAnnouncementSink announcementSink = nullptr;

// The events passed in live on the caller's stack, so a sink must copy whatever it needs after it
// returns.
void Announce(QAccessibleEvent* event) {
  if (announcementSink != nullptr) {
    announcementSink(event);
  } else {
    QAccessible::updateAccessibility(event);
  }
}

// Returning null lets Qt go on to other factories. The qobject_cast guards against an object that
// does not match the class name.
QAccessibleInterface* KeyPanelFactory(const QString& className, QObject* object) {
  if (className != QLatin1String(KeyPanelView::staticMetaObject.className())) return nullptr;
  auto* view = qobject_cast<KeyPanelView*>(object);
  return view != nullptr ? new KeyPanelViewAccessible(view) : nullptr;
}

}  // namespace

void SetKeyAnnouncementSink(KeyAnnouncementSink sink) {
  announcementSink = sink;
}

void InstallKeyPanelAccessibility() {
  // The static's initialiser runs once, so repeated calls do not install the factory again.
  static const bool installed = [] {
    QAccessible::installFactory(&KeyPanelFactory);
    return true;
  }();
  (void)installed;
}

// The single source for what is reported about a key, used by the interfaces, the announcer and
// ClickKey. For a number that is neither a present selector nor a control key, the look comes back
// with nothing but pressed filled in.
AccessibleKeyLook LookOfKey(const KeyPanelView& view, int key) {
  AccessibleKeyLook look;
  look.pressed = view.PressedKey() == key;
  if (IsSelectorKey(key)) {
    const int index = SelectorIndexOfKey(key);
    const auto keys = view.SelectorKeys();
    if (static_cast<size_t>(index) >= keys.size()) return look;
    const PanelKey& k = keys[static_cast<size_t>(index)];
    look.shown = SelectorShown(view, index);
    // A key without a name goes by its legends, or by its place.
    for (int slot : {kTextName, kTextTalkLegend, kTextListenLegend}) {
      // simplified() trims the text and folds line breaks into single spaces, so a text of blanks
      // counts as empty and the next slot is tried. If all three are empty, the selector with
      // index 2 is called "Selector 3".
      look.name = QString::fromStdString(k.texts[static_cast<size_t>(slot)]).simplified();
      if (!look.name.isEmpty()) break;
    }
    if (look.name.isEmpty()) look.name = QStringLiteral("Selector %1").arg(index + 1);
    look.description = SelectorDescription(k);
    look.checkable = true;
    look.checked = k.PartAOn() || k.PartBOn();
    look.disabled = k.disabled;
    return look;
  }
  if (key < 0 || key >= kControlKeyCount) return look;
  const ControlKeyState& c = view.ControlKey(key);
  look.shown = ControlShown(view, key);
  look.name = ControlName(view, key, c.look);
  const int on = OnLook(key);
  look.checkable = on != 0;
  // Without the test for 0, a key that has no on-look would count as checked whenever its own look
  // is 0.
  look.checked = on != 0 && c.look == on;
  look.disabled = c.disabled;
  return look;
}

void KeyPanelAnnouncer::KeyChanged(const KeyPanelView& view, int key) {
  // Nothing is recorded while nobody listens. The first call after that compares with the last
  // announced look, or treats the key as unknown if there is none.
  if (announcementSink == nullptr && !QAccessible::isActive()) return;
  const AccessibleKeyLook now = LookOfKey(view, key);
  auto it = announced_.find(key);
  const bool known = it != announced_.end();
  if (known && it->second == now) return;
  auto* viewInterface = dynamic_cast<KeyPanelViewAccessible*>(
      QAccessible::queryAccessibleInterface(const_cast<KeyPanelView*>(&view)));
  // Leaving before announced_ is updated means the change is still pending and is tried again at
  // the next call.
  if (viewInterface == nullptr) return;
  QAccessibleInterface* iface = viewInterface->KeyInterface(key);
  QAccessible::State changed;
  // These bits say which states changed, not their new values; a listener reads those from the
  // interface. A key not announced before sets all four, while a plain press of a known key sets
  // pressed alone.
  changed.invisible = !known || it->second.shown != now.shown;
  changed.checked = !known || it->second.checked != now.checked;
  changed.pressed = !known || it->second.pressed != now.pressed;
  changed.disabled = !known || it->second.disabled != now.disabled;
  if (changed.invisible || changed.checked || changed.pressed || changed.disabled) {
    QAccessibleStateChangeEvent event(iface, changed);
    Announce(&event);
  }
  if (!known || it->second.name != now.name) {
    QAccessibleEvent event(iface, QAccessible::NameChanged);
    Announce(&event);
  }
  if (!known || it->second.description != now.description) {
    QAccessibleEvent event(iface, QAccessible::DescriptionChanged);
    Announce(&event);
  }
  announced_[key] = now;
}

void KeyPanelAnnouncer::LaidOut(const KeyPanelView& view) {
  if (announcementSink == nullptr && !QAccessible::isActive()) return;
  std::vector<int> shown = ShownKeys(view);
  // std::set_symmetric_difference needs both ranges sorted, and ShownKeys returns reading order.
  // shown_ is kept sorted for the same reason.
  std::sort(shown.begin(), shown.end());
  if (shown == shown_) return;
  std::vector<int> moved;
  // Collects the keys that appeared or vanished: {1, 2, 5} before and {1, 5, 7} now give {2, 7}.
  // It has to run before shown_ is overwritten.
  std::set_symmetric_difference(shown_.begin(), shown_.end(), shown.begin(), shown.end(),
                                std::back_inserter(moved));
  shown_ = std::move(shown);
  QAccessibleEvent reorder(const_cast<KeyPanelView*>(&view), QAccessible::ObjectReorder);
  Announce(&reorder);
  for (int key : moved) KeyChanged(view, key);
}

}  // namespace cp::ui

namespace cp::ui {

// Returns false without touching the input handler when there is none, or when the key is not one
// that can be clicked now.
bool KeyPanelView::ClickKey(int key) {
  if (input_ == nullptr || key == kKeyVolume || key == kKeyTitle) return false;
  const AccessibleKeyLook look = LookOfKey(*this, key);
  if (!look.shown || look.disabled) return false;
  if (IsSelectorKey(key)) {
    const int index = SelectorIndexOfKey(key);
    const KeyRect& r = placed_[static_cast<size_t>(index)].rect;
    // A selector is clicked at its centre, and ZoneAt turns that point into the zone to press.
    // Edges 10 and 60 give x = 35.
    const int x = (r.left + r.right) / 2;
    const int y = (r.top + r.bottom) / 2;
    input_->SelectorPressed(index, ZoneAt(index, x, y), x, y);
    input_->SelectorReleased(index, true);
    return true;
  }
  // The handler gets press, release and click in this order; a selector above gets just press and
  // release.
  input_->ControlKeyPressed(key);
  input_->ControlKeyReleased(key);
  input_->ControlKeyClicked(key);
  return true;
}

}  // namespace cp::ui
