#include "integration/logind_service.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <utility>

#include "runtime/log.h"

namespace cp {
namespace {

constexpr char kLogindName[] = "org.freedesktop.login1";
constexpr char kLogindPath[] = "/org/freedesktop/login1";
constexpr char kManager[] = "org.freedesktop.login1.Manager";
// Inhibit answers at once; a power-off may wait for the operator's
// authorisation.
constexpr int kInhibitTimeoutMs = 5000;

bool LoginManagerMissing(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT);
}

}  // namespace

// Everything of the service thread; touched on that thread only, apart from
// the context, which posts tasks.
struct CLogindService::Loop {
  explicit Loop(CLogindService& s)
      : self(s),
        context(g_main_context_new()),
        loop(g_main_loop_new(context, FALSE)),
        cancel(g_cancellable_new()) {}
  ~Loop() {
    g_object_unref(cancel);
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  }
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  void CallEnded() {
    --pending;
    if (finishing && pending == 0) g_main_loop_quit(loop);
  }
  void ReportMissing(const char* what, const GError* error) {
    if (LoginManagerMissing(error)) {
      if (!missingReported) {
        LogMessage("No login manager (%s) on the system bus: %s skipped", kLogindName, what);
      }
      missingReported = true;
      return;
    }
    LogMessage("***ERROR*** %s.%s failed: %s", kManager, what, error->message);
  }

  static void OnSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant* parameters, gpointer data) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
    gboolean starting = FALSE;
    g_variant_get(parameters, "(b)", &starting);
    static_cast<Loop*>(data)->self.Signal(starting != FALSE);
  }
  static void OnInhibited(GObject* source, GAsyncResult* result, gpointer data);
  static void OnPowerOff(GObject* source, GAsyncResult* result, gpointer data);

  CLogindService& self;
  GMainContext* context;
  GMainLoop* loop;
  GCancellable* cancel;
  GDBusConnection* bus = nullptr;
  guint subscription = 0;
  int pending = 0;
  bool finishing = false;
  bool missingReported = false;
  // The inhibitor: wanted, asked for (a call in flight), and its texts.
  bool wantInhibitor = false;
  bool inhibitCalling = false;
  std::string who;
  std::string why;
};

CLogindService::CLogindService(std::string busAddress) : address_(std::move(busAddress)) {
  loop_ = new Loop(*this);
  thread_ = std::thread([this] { Run(); });
}

CLogindService::~CLogindService() {
  Post([](Loop& l) {
    l.finishing = true;
    if (l.pending == 0) {
      g_main_loop_quit(l.loop);
      return;
    }
    LogMessage("Waiting for the login manager's answer before the end");
    // An answer that does not come in time is given up: the cancelled calls
    // end at once and the loop with them.
    GSource* limit = g_timeout_source_new(kFinishLimitMs);
    g_source_set_callback(
        limit,
        [](gpointer data) -> gboolean {
          g_cancellable_cancel(static_cast<Loop*>(data)->cancel);
          return G_SOURCE_REMOVE;
        },
        &l, nullptr);
    g_source_attach(limit, l.context);
    g_source_unref(limit);
  });
  thread_.join();
  delete loop_;
}

void CLogindService::Post(std::function<void(Loop&)> task) {
  struct Task {
    Loop* loop;
    std::function<void(Loop&)> run;
  };
  // An idle source is always dispatched by the loop's own thread (invoking
  // on the context could run the task here, before the thread owns it).
  GSource* source = g_idle_source_new();
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        auto* t = static_cast<Task*>(data);
        t->run(*t->loop);
        return G_SOURCE_REMOVE;
      },
      new Task{loop_, std::move(task)}, [](gpointer data) { delete static_cast<Task*>(data); });
  g_source_attach(source, loop_->context);
  g_source_unref(source);
}

void CLogindService::Run() {
  Loop& l = *loop_;
  g_main_context_push_thread_default(l.context);
  Connect(l);
  connected_.store(l.bus != nullptr, std::memory_order_release);
  g_main_loop_run(l.loop);
  const int fd = inhibitorFd_.exchange(-1, std::memory_order_acq_rel);
  if (fd >= 0) ::close(fd);
  if (l.bus != nullptr) {
    if (l.subscription != 0) g_dbus_connection_signal_unsubscribe(l.bus, l.subscription);
    g_dbus_connection_flush_sync(l.bus, nullptr, nullptr);
    g_dbus_connection_close_sync(l.bus, nullptr, nullptr);
    g_object_unref(l.bus);
    l.bus = nullptr;
  }
  // What the connection still had queued for this context.
  while (g_main_context_iteration(l.context, FALSE)) {
  }
  g_main_context_pop_thread_default(l.context);
}

void CLogindService::Connect(Loop& l) {
  GError* error = nullptr;
  gchar* address = address_.empty()
                       ? g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error)
                       : g_strdup(address_.c_str());
  if (address == nullptr) {
    LogMessage("No system bus (%s): the computer's shutdown is skipped", error->message);
    g_error_free(error);
    return;
  }
  l.bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (l.bus == nullptr) {
    LogMessage("The system bus cannot be reached (%s): the computer's shutdown is skipped",
               error->message);
    g_error_free(error);
    return;
  }
  g_dbus_connection_set_exit_on_close(l.bus, FALSE);
  l.subscription = g_dbus_connection_signal_subscribe(
      l.bus, kLogindName, kManager, "PrepareForShutdown", kLogindPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, &Loop::OnSignal, &l, nullptr);
}

void CLogindService::SetShutdownHandler(ShutdownHandler handler) {
  std::lock_guard<std::mutex> lock(handlerMutex_);
  handler_ = std::move(handler);
}

// Called with the handler's lock held, so that a handler being replaced (its
// owner going away) is never running afterwards.
void CLogindService::Signal(bool starting) {
  LogMessage("The login manager announces %s",
             starting ? "the computer's shutdown" : "that the shutdown was cancelled");
  std::lock_guard<std::mutex> lock(handlerMutex_);
  if (handler_) handler_(starting);
}

void CLogindService::PowerOff() {
  Post([](Loop& l) {
    if (l.bus == nullptr) return;  // logged when the connection failed
    LogMessage("Asking the login manager to power the computer off");
    ++l.pending;
    g_dbus_connection_call(l.bus, kLogindName, kLogindPath, kManager, "PowerOff",
                           g_variant_new("(b)", TRUE), nullptr,
                           G_DBUS_CALL_FLAGS_ALLOW_INTERACTIVE_AUTHORIZATION, kFinishLimitMs,
                           l.cancel, &Loop::OnPowerOff, &l);
  });
}

void CLogindService::Loop::OnPowerOff(GObject* source, GAsyncResult* result, gpointer data) {
  auto& l = *static_cast<Loop*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply != nullptr) {
    LogMessage("The login manager powers the computer off");
    g_variant_unref(reply);
  } else {
    l.ReportMissing("PowerOff", error);
    g_error_free(error);
  }
  l.CallEnded();
}

void CLogindService::TakeDelayInhibitor(const std::string& who, const std::string& why) {
  Post([who, why](Loop& l) {
    l.wantInhibitor = true;
    l.who = who;
    l.why = why;
    l.self.Inhibit(l);
  });
}

void CLogindService::Inhibit(Loop& l) {
  if (l.bus == nullptr || !l.wantInhibitor || l.inhibitCalling || HoldsInhibitor()) return;
  l.inhibitCalling = true;
  ++l.pending;
  g_dbus_connection_call_with_unix_fd_list(
      l.bus, kLogindName, kLogindPath, kManager, "Inhibit",
      g_variant_new("(ssss)", "shutdown", l.who.c_str(), l.why.c_str(), "delay"),
      G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, kInhibitTimeoutMs, nullptr, l.cancel,
      &Loop::OnInhibited, &l);
}

void CLogindService::Loop::OnInhibited(GObject* source, GAsyncResult* result, gpointer data) {
  auto& l = *static_cast<Loop*>(data);
  l.inhibitCalling = false;
  GUnixFDList* fds = nullptr;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source), &fds,
                                                                    result, &error);
  if (reply == nullptr) {
    l.ReportMissing("Inhibit", error);
    g_error_free(error);
    l.CallEnded();
    return;
  }
  gint32 index = -1;
  g_variant_get(reply, "(h)", &index);
  g_variant_unref(reply);
  const int count = fds != nullptr ? g_unix_fd_list_get_length(fds) : 0;
  int fd = -1;
  if (index >= 0 && index < count) {
    fd = g_unix_fd_list_get(fds, index, &error);  // a duplicate: the list closes its own
    if (fd < 0) {
      LogMessage("***ERROR*** The login manager's inhibitor cannot be kept: %s", error->message);
      g_error_free(error);
    }
  } else {
    LogMessage("***ERROR*** The login manager answered Inhibit without a descriptor (%d of %d)",
               index, count);
  }
  if (fds != nullptr) g_object_unref(fds);
  if (fd >= 0) {
    if (l.wantInhibitor && !l.finishing) {
      l.self.inhibitorFd_.store(fd, std::memory_order_release);
      LogMessage("The computer's shutdown waits for the operator's answer (%s inhibitor taken)",
                 kLogindName);
    } else {
      ::close(fd);  // released while it was being taken
    }
  }
  l.CallEnded();
}

void CLogindService::ReleaseDelayInhibitor() {
  Post([](Loop& l) {
    l.wantInhibitor = false;
    const int fd = l.self.inhibitorFd_.exchange(-1, std::memory_order_acq_rel);
    if (fd < 0) return;
    ::close(fd);
    LogMessage("The computer's shutdown no longer waits for the panel (inhibitor released)");
  });
}

}  // namespace cp
