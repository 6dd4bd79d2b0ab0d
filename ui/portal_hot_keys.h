// PortalHotKeys: the machine-wide selector hot keys of a Wayland session,
// through the desktop portal's GlobalShortcuts interface on the session
// bus (org.freedesktop.portal.Desktop at /org/freedesktop/portal/desktop).
//
// The first keys open a portal session (CreateSession); every set of keys
// is bound in it (BindShortcuts: one shortcut per hot key, its id naming
// the key, its description and the preferred trigger made from the key).
// Both answer through a request object's Response signal, waited for on
// the request's path, which is known (and listened to) before the call is
// made. The portal's Activated and Deactivated signals of a bound shortcut
// are the key's press and release. The desktop decides which triggers the
// shortcuts finally get; a key the portal does not bind is refused and works
// only while a panel window has the focus.
//
// Every call is asynchronous, apart from the one question, asked when the
// back end is chosen, whether the portal offers the interface at all.
#pragma once

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QObject>
#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "panel/logic/global_hot_key_service.h"

namespace cp::ui {

class PortalHotKeys final : public QObject, public IGlobalHotKeyService {
  Q_OBJECT

 public:
  explicit PortalHotKeys(QDBusConnection bus);
  // Closes the portal session.
  ~PortalHotKeys() override;
  PortalHotKeys(const PortalHotKeys&) = delete;
  PortalHotKeys& operator=(const PortalHotKeys&) = delete;

  // The portal on `bus` offers GlobalShortcuts (introspected, at most
  // kIntrospectTimeoutMs).
  static bool Offered(QDBusConnection bus);
  static constexpr int kIntrospectTimeoutMs = 1000;

  // The shortcut id of a key ("selector-hot-key-81-2": code and combination)
  // and back (false for an id that is not one of ours).
  static QString ShortcutId(const GlobalHotKey& key);
  static bool KeyOfShortcutId(const QString& id, GlobalHotKey& key);
  // The preferred trigger in the shortcut notation of the portal
  // ("CTRL+SHIFT+q", "F8", "KP_1"); empty for a key without a keysym.
  static QString PreferredTrigger(const GlobalHotKey& key);

  void SetHandler(Handler handler) override { handler_ = std::move(handler); }
  bool Available() const override { return bus_.isConnected(); }
  void SetKeys(const std::vector<GlobalHotKey>& keys) override;
  const std::vector<GlobalHotKey>& Keys() const override { return keys_; }
  const std::vector<GlobalHotKey>& Refused() const override { return refused_; }

 private slots:
  void OnRequestReply(const QDBusMessage& reply);
  void OnRequestError(const QDBusError& error);
  void OnResponse(const QDBusMessage& message);
  void OnActivated(const QDBusMessage& message);
  void OnDeactivated(const QDBusMessage& message);

 private:
  enum class Step { kNone, kCreating, kBinding };
  // Calls `method` of the portal as a request with its Response awaited.
  bool Request(Step step, const QString& method, const QList<QVariant>& arguments,
               const QString& token);
  void CreateSession();
  void Bind();
  void Key(const QDBusMessage& message, bool down);
  void LogRefusal(const GlobalHotKey& key, const char* why);

  QDBusConnection bus_;
  Handler handler_;
  std::vector<GlobalHotKey> requested_;
  std::vector<GlobalHotKey> bound_;  // what the session's last binding asked for
  std::vector<GlobalHotKey> keys_;
  std::vector<GlobalHotKey> refused_;
  std::vector<GlobalHotKey> logged_;
  QString session_;      // the portal session's object path, once created
  QString requestPath_;  // the request whose Response is awaited
  Step step_ = Step::kNone;
  bool failed_ = false;  // the portal refused the session: no more tries
  int tokens_ = 0;
};

// A Wayland session: XDG_SESSION_TYPE says so, or the window runs on the
// Wayland platform (WAYLAND_DISPLAY set).
bool IsWaylandSession();

// The machine-wide hot keys of this session: the X11 grab outside Wayland;
// on Wayland the portal's global shortcuts when it offers them, else none
// (logged once: every hot key works while a panel window has the focus).
std::unique_ptr<IGlobalHotKeyService> ChooseGlobalHotKeyService();

}  // namespace cp::ui
