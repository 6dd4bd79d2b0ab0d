/*
 * Registers selector hot keys with the desktop portal's global shortcuts over D-Bus, and picks
 * between that and the X11 service according to the session. SetKeys stores the wanted keys and
 * opens a portal session on first need; the session's answer starts Bind, and the binding's answer
 * sorts the keys into bound and refused. One request runs at a time: step_ says which, and
 * requestPath_ is where its Response signal is awaited. Once keys are bound, the portal's
 * Activated and Deactivated signals are turned back into a key code with modifiers and passed to
 * the handler.
 */
#include "ui/portal_hot_keys.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QGuiApplication>
#include <QVariantMap>

#include <algorithm>

#include "config/product_names.h"
#include "panel/logic/hot_key_grab.h"
#include "runtime/log.h"
#include "ui/global_hot_keys.h"
#include "ui/key_codes.h"

// X11 last: its macros (None, Bool, Status ...) would reach the headers above.
#include <X11/Xlib.h>

namespace {

constexpr char kPortalService[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kShortcuts[] = "org.freedesktop.portal.GlobalShortcuts";
constexpr char kRequest[] = "org.freedesktop.portal.Request";
constexpr char kSession[] = "org.freedesktop.portal.Session";
constexpr char kIdPrefix[] = "selector-hot-key-";
// Marks the connections that ChooseGlobalHotKeyService opens, so that the destructor disconnects
// those by name and leaves any other connection alone.
constexpr char kConnectionPrefix[] = "controlpanel-hot-keys-";

// One shortcut of BindShortcuts and of its answer: (sa{sv}).
struct PortalShortcut {
  QString id;
  QVariantMap properties;
};

// The order and nesting here must match operator>> below, since the D-Bus signature follows from
// what is streamed.
QDBusArgument& operator<<(QDBusArgument& out, const PortalShortcut& s) {
  out.beginStructure();
  out << s.id << s.properties;
  out.endStructure();
  return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, PortalShortcut& s) {
  in.beginStructure();
  in >> s.id >> s.properties;
  in.endStructure();
  return in;
}

}  // namespace

// The macro has to stand outside any namespace and ahead of the first use of the type in a
// QVariant.
Q_DECLARE_METATYPE(PortalShortcut)

namespace cp::ui {
namespace {

// The list is registered as well as its element because Bind sends a whole QList and OnResponse
// reads one back. The static initialiser makes repeated calls from several objects harmless.
void RegisterTypes() {
  static const bool registered = [] {
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
    return true;
  }();
  (void)registered;
}

// A value of a{sv} as the bus delivered it: plain, or still marshalled.
template <typename T>
T Unmarshalled(const QVariant& v) {
  if (v.canConvert<QDBusArgument>()) return qdbus_cast<T>(v.value<QDBusArgument>());
  return v.value<T>();
}

// Handles can arrive as a D-Bus object path or as a plain string; both become text here, so
// session_ can be compared with either form.
QString PathText(const QVariant& v) {
  if (v.canConvert<QDBusObjectPath>()) return v.value<QDBusObjectPath>().path();
  return v.toString();
}

}  // namespace

PortalHotKeys::PortalHotKeys(QDBusConnection bus) : bus_(std::move(bus)) {
  RegisterTypes();
  if (!bus_.isConnected()) return;  // the choice of back end has said so
  // Subscribed before any session exists; until session_ is set, Key drops whatever arrives.
  bus_.connect(kPortalService, kPortalPath, kShortcuts, QStringLiteral("Activated"), this,
               SLOT(OnActivated(QDBusMessage)));
  bus_.connect(kPortalService, kPortalPath, kShortcuts, QStringLiteral("Deactivated"), this,
               SLOT(OnDeactivated(QDBusMessage)));
}

PortalHotKeys::~PortalHotKeys() {
  if (!session_.isEmpty() && bus_.isConnected()) {
    bus_.send(QDBusMessage::createMethodCall(kPortalService, session_, kSession,
                                             QStringLiteral("Close")));
  }
  // The name is copied first because bus_ is replaced next. Qt keeps a connection open while a
  // QDBusConnection object still refers to it, so this object gives up its own reference before
  // disconnecting by name.
  const QString name = bus_.name();
  if (name.startsWith(QLatin1String(kConnectionPrefix))) {
    bus_ = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(name);
  }
}

bool PortalHotKeys::Offered(QDBusConnection bus) {
  if (!bus.isConnected()) return false;
  // This call blocks the caller until the portal answers or the timeout passes. An error reply or
  // an empty one counts as not offered.
  const QDBusMessage reply =
      bus.call(QDBusMessage::createMethodCall(kPortalService, kPortalPath,
                                              QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                              QStringLiteral("Introspect")),
               QDBus::Block, kIntrospectTimeoutMs);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
  // The closing quote is part of the searched text, so an interface whose name merely begins the
  // same way does not match.
  return reply.arguments().at(0).toString().contains(
      QStringLiteral("<interface name=\"%1\"").arg(QLatin1String(kShortcuts)));
}

// The id carries the whole key, so a signal can be decoded without a lookup table: code 112 with
// combination 3 gives "selector-hot-key-112-3". KeyOfShortcutId must be changed together with this
// format.
QString PortalHotKeys::ShortcutId(const GlobalHotKey& key) {
  return QStringLiteral("%1%2-%3").arg(QLatin1String(kIdPrefix)).arg(key.code).arg(key.combination);
}

bool PortalHotKeys::KeyOfShortcutId(const QString& id, GlobalHotKey& key) {
  if (!id.startsWith(QLatin1String(kIdPrefix))) return false;
  // sizeof counts the terminating zero, hence the 1 taken off: 18 - 1 skips the 17 characters of
  // the prefix. "112-3" then splits into two parts, while a negative number such as "-1-3" splits
  // into three and is rejected.
  const QStringList parts = id.mid(static_cast<int>(sizeof(kIdPrefix)) - 1).split(QLatin1Char('-'));
  if (parts.size() != 2) return false;
  bool codeOk = false;
  bool combinationOk = false;
  const int code = parts[0].toInt(&codeOk);
  const int combination = parts[1].toInt(&combinationOk);
  // The range check comes before the cast to uint8_t, which would otherwise wrap a code such as
  // 256 to 0.
  if (!codeOk || !combinationOk || code < 1 || code > 255 || combination < 0 ||
      combination >= HotKeyTable::kCombinations) {
    return false;
  }
  key = GlobalHotKey{static_cast<uint8_t>(code), combination};
  return true;
}

// Combination bits are 1 for Shift, 2 for Ctrl and 4 for Alt, the same as Key decodes. Combination
// 3 therefore yields "CTRL+SHIFT+" followed by the X keysym name. A key without such a name gives
// an empty string, and Bind then sends no preferred trigger for it.
QString PortalHotKeys::PreferredTrigger(const GlobalHotKey& key) {
  const uint32_t keysym = KeysymOfVirtualKey(key.code);
  const char* name = keysym != 0 ? XKeysymToString(keysym) : nullptr;
  if (name == nullptr) return {};
  QString trigger;
  if (key.combination & 2) trigger += QStringLiteral("CTRL+");
  if (key.combination & 4) trigger += QStringLiteral("ALT+");
  if (key.combination & 1) trigger += QStringLiteral("SHIFT+");
  return trigger + QString::fromLatin1(name);
}

void PortalHotKeys::LogRefusal(const GlobalHotKey& key, const char* why) {
  // A key already in logged_ is not reported again, so repeated bindings that refuse it do not
  // fill the log.
  if (std::find(logged_.begin(), logged_.end(), key) != logged_.end()) return;
  logged_.push_back(key);
  LogMessage("Hot key %s %s: it works while the panel has the focus only", HotKeyName(key).c_str(),
             why);
}

void PortalHotKeys::SetKeys(const std::vector<GlobalHotKey>& keys) {
  if (keys == requested_) return;
  // Stored before the state checks, because OnResponse compares requested_ with bound_ to notice a
  // change made while a binding was running.
  requested_ = keys;
  if (!Available() || failed_) {
    keys_.clear();
    refused_ = keys;
    return;
  }
  // A binding under way is followed by one of the newest keys when it ends.
  if (step_ != Step::kNone) return;
  if (session_.isEmpty()) {
    // With no keys wanted, no session is opened, so the desktop is not asked for anything.
    if (!keys.empty()) CreateSession();
    return;
  }
  Bind();
}

bool PortalHotKeys::Request(Step step, const QString& method, const QList<QVariant>& arguments,
                            const QString& token) {
  QString sender = bus_.baseService().mid(1);  // ":1.42" -> "1_42"
  sender.replace(QLatin1Char('.'), QLatin1Char('_'));
  // The portal derives the request path from the caller's bus name and token, so it can be
  // computed in advance: ":1.42" with token "controlpanel1" ends in "/request/1_42/controlpanel1".
  requestPath_ = QStringLiteral("%1/request/%2/%3").arg(QLatin1String(kPortalPath), sender, token);
  // Listened to before the call, so an early answer is not missed.
  bus_.connect(kPortalService, requestPath_, kRequest, QStringLiteral("Response"), this,
               SLOT(OnResponse(QDBusMessage)));
  QDBusMessage call =
      QDBusMessage::createMethodCall(kPortalService, kPortalPath, kShortcuts, method);
  call.setArguments(arguments);
  // Set before the call goes out, since OnRequestError does nothing while step_ is kNone and may
  // be called directly below.
  step_ = step;
  if (!bus_.callWithCallback(call, this, SLOT(OnRequestReply(QDBusMessage)),
                             SLOT(OnRequestError(QDBusError)), kIntrospectTimeoutMs)) {
    OnRequestError(bus_.lastError());
    return false;
  }
  return true;
}

void PortalHotKeys::OnRequestReply(const QDBusMessage& reply) {
  // An older portal may answer on a path of its own choosing.
  const QString path = reply.arguments().isEmpty() ? QString() : PathText(reply.arguments().at(0));
  // step_ is already kNone if the Response was handled before this reply. If the path is the
  // expected one, the existing subscription serves.
  if (step_ == Step::kNone || path.isEmpty() || path == requestPath_) return;
  bus_.disconnect(kPortalService, requestPath_, kRequest, QStringLiteral("Response"), this,
                  SLOT(OnResponse(QDBusMessage)));
  requestPath_ = path;
  bus_.connect(kPortalService, requestPath_, kRequest, QStringLiteral("Response"), this,
               SLOT(OnResponse(QDBusMessage)));
}

void PortalHotKeys::OnRequestError(const QDBusError& error) {
  if (step_ == Step::kNone) return;
  LogMessage("***ERROR*** The desktop portal refused %s: %s",
             step_ == Step::kCreating ? "CreateSession" : "BindShortcuts",
             error.message().toUtf8().constData());
  bus_.disconnect(kPortalService, requestPath_, kRequest, QStringLiteral("Response"), this,
                  SLOT(OnResponse(QDBusMessage)));
  requestPath_.clear();
  // A failed CreateSession is final for this object: SetKeys then puts new keys straight into
  // refused_. A failed BindShortcuts leaves failed_ and session_ as they were.
  if (step_ == Step::kCreating) failed_ = true;
  step_ = Step::kNone;
  keys_.clear();
  refused_ = requested_;
}

void PortalHotKeys::CreateSession() {
  // The counter gives each request its own token and so its own path, which keeps a late Response
  // to an earlier request from being taken for the current one.
  const QString token = QStringLiteral("controlpanel%1").arg(++tokens_);
  QVariantMap options;
  options.insert(QStringLiteral("handle_token"), token);
  options.insert(QStringLiteral("session_handle_token"), QStringLiteral("controlpanel_session"));
  Request(Step::kCreating, QStringLiteral("CreateSession"), {options}, token);
}

void PortalHotKeys::Bind() {
  QList<PortalShortcut> shortcuts;
  for (const GlobalHotKey& key : requested_) {
    PortalShortcut s;
    s.id = ShortcutId(key);
    // The desktop lists the shortcut under this: the selector it works.
    const QString keyName = QString::fromStdString(HotKeyName(key));
    s.properties.insert(
        QStringLiteral("description"),
        key.selector.empty()
            ? QStringLiteral("%1 Control Panel selector hot key %2")
                  .arg(QLatin1String(kProductName), keyName)
            : QStringLiteral("%1 Control Panel: %2 (%3)")
                  .arg(QLatin1String(kProductName), QString::fromStdString(key.selector), keyName));
    const QString trigger = PreferredTrigger(key);
    if (!trigger.isEmpty()) s.properties.insert(QStringLiteral("preferred_trigger"), trigger);
    shortcuts.push_back(s);
  }
  const QString token = QStringLiteral("controlpanel%1").arg(++tokens_);
  QVariantMap options;
  options.insert(QStringLiteral("handle_token"), token);
  // Remembers exactly what this request asks for. SetKeys may change requested_ before the answer
  // comes, and OnResponse must judge the answer against the list that was sent.
  bound_ = requested_;
  // The session is wrapped as an object path because the portal's signature wants that type; a
  // QString would be marshalled as a plain string.
  Request(Step::kBinding, QStringLiteral("BindShortcuts"),
          {QVariant::fromValue(QDBusObjectPath(session_)), QVariant::fromValue(shortcuts),
           QString(), options},
          token);
}

void PortalHotKeys::OnResponse(const QDBusMessage& message) {
  if (message.path() != requestPath_ || step_ == Step::kNone) return;
  bus_.disconnect(kPortalService, requestPath_, kRequest, QStringLiteral("Response"), this,
                  SLOT(OnResponse(QDBusMessage)));
  requestPath_.clear();
  // The step is copied and cleared before the answer is acted on, because Bind below sets step_
  // again for the next request.
  const Step step = step_;
  step_ = Step::kNone;
  const QList<QVariant> args = message.arguments();
  // Zero means success in the portal's answers. A message without arguments is given 2, so it
  // takes the failure path.
  const uint response = args.size() >= 1 ? args.at(0).toUInt() : 2;
  const QVariantMap results =
      args.size() >= 2 ? Unmarshalled<QVariantMap>(args.at(1)) : QVariantMap();
  if (step == Step::kCreating) {
    session_ = PathText(results.value(QStringLiteral("session_handle")));
    if (response != 0 || session_.isEmpty()) {
      LogMessage(
          "The desktop portal gave no shortcut session (answer %u): selector hot keys work "
          "while a panel window has the focus",
          response);
      session_.clear();
      failed_ = true;
      keys_.clear();
      refused_ = requested_;
      return;
    }
    LogMessage("Selector hot keys through the desktop portal's global shortcuts");
    Bind();
    return;
  }
  // The binding's answer: the shortcuts the desktop took.
  keys_.clear();
  refused_.clear();
  // Any answer other than 0 leaves this list empty, so each key in bound_ ends up in refused_.
  const auto taken =
      response == 0
          ? Unmarshalled<QList<PortalShortcut>>(results.value(QStringLiteral("shortcuts")))
          : QList<PortalShortcut>();
  for (const GlobalHotKey& key : bound_) {
    const QString id = ShortcutId(key);
    const bool bound = std::any_of(taken.begin(), taken.end(),
                                   [&](const PortalShortcut& s) { return s.id == id; });
    if (bound) {
      keys_.push_back(key);
    } else {
      refused_.push_back(key);
      LogRefusal(key, "was not bound by the desktop");
    }
  }
  if (requested_ != bound_) Bind();  // the keys changed meanwhile
}

void PortalHotKeys::OnActivated(const QDBusMessage& message) {
  Key(message, true);
}

void PortalHotKeys::OnDeactivated(const QDBusMessage& message) {
  Key(message, false);
}

void PortalHotKeys::Key(const QDBusMessage& message, bool down) {
  const QList<QVariant> args = message.arguments();
  // The signal's first argument is the session and its second the shortcut id. Signals for another
  // session are ignored without a log entry.
  if (args.size() < 2 || session_.isEmpty() || PathText(args.at(0)) != session_) return;
  GlobalHotKey key;
  if (!KeyOfShortcutId(args.at(1).toString(), key) ||
      std::find(keys_.begin(), keys_.end(), key) == keys_.end()) {
    LogMessage("The desktop portal reported a shortcut the panel did not bind: dropped");
    return;
  }
  // The modifiers come from the bound combination, not from the keyboard: combination 5 reports
  // Alt and Shift.
  HotKeyModifiers modifiers;
  modifiers.alt = (key.combination & 4) != 0;
  modifiers.ctrl = (key.combination & 2) != 0;
  modifiers.shift = (key.combination & 1) != 0;
  if (handler_) handler_(key.code, down, modifiers);
}

bool IsWaylandSession() {
  // The session type alone decides when it says wayland, even if Qt itself runs on X11 there.
  // Otherwise both the display variable and Qt's platform must point to Wayland.
  if (qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland")) return true;
  return qEnvironmentVariableIsSet("WAYLAND_DISPLAY") &&
         QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

std::unique_ptr<IGlobalHotKeyService> ChooseGlobalHotKeyService() {
  if (!IsWaylandSession()) return std::make_unique<GlobalHotKeys>();
  // A connection of its own, made now from the session's bus address.
  static int connections = 0;
  const QString name =
      QStringLiteral("%1%2").arg(QLatin1String(kConnectionPrefix)).arg(++connections);
  // The address as the environment says it now (the bus library would keep
  // the first one it read for the whole process).
  const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
  QDBusConnection bus = address.isEmpty()
                            ? QDBusConnection::connectToBus(QDBusConnection::SessionBus, name)
                            : QDBusConnection::connectToBus(address, name);
  if (PortalHotKeys::Offered(bus)) return std::make_unique<PortalHotKeys>(bus);
  QDBusConnection::disconnectFromBus(name);
  LogMessage(
      "Global hot keys are not available in this session (no desktop portal with global "
      "shortcuts): selector hot keys work while a panel window has the keyboard focus");
  // The caller still gets an object, not null. Its bus is unconnected, so the constructor returns
  // before subscribing to any signal.
  return std::make_unique<PortalHotKeys>(QDBusConnection(QString()));
}

}  // namespace cp::ui
