#include "runtime/stderr_route.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/log_limiter.h"

namespace cp {
namespace {

constexpr size_t kMaxPendingChars = 900;

struct Route {
  std::mutex lock;
  std::string pending;
  LogRateLimiter limiter{"library messages on standard error"};
};

thread_local bool t_inRoute = false;

void Emit(Route& route, const std::string& line) {
  if (line.empty()) return;
  if (!route.limiter.Allow(SystemClock::Instance().NowMs())) return;
  LogMessage("%s%s", kStandardErrorPrefix, line.c_str());
}

ssize_t WriteRoute(void* cookie, const char* data, size_t size) {
  auto& route = *static_cast<Route*>(cookie);
  if (t_inRoute) return static_cast<ssize_t>(size);  // a log sink that prints to stderr
  t_inRoute = true;
  {
    std::lock_guard<std::mutex> g(route.lock);
    for (size_t i = 0; i < size; ++i) {
      if (data[i] == '\n' || route.pending.size() >= kMaxPendingChars) {
        Emit(route, route.pending);
        route.pending.clear();
        if (data[i] == '\n') continue;
      }
      route.pending += data[i];
    }
  }
  t_inRoute = false;
  return static_cast<ssize_t>(size);
}

}  // namespace

void RouteStandardErrorToLog() {
  static std::once_flag once;
  std::call_once(once, [] {
    static Route route;
    cookie_io_functions_t io{};
    io.write = &WriteRoute;
    FILE* routed = fopencookie(&route, "w", io);
    if (routed == nullptr) {
      LogMessage("***WARNING*** Library messages on standard error cannot be routed to the log");
      return;
    }
    std::setvbuf(routed, nullptr, _IOLBF, 0);
    std::fflush(stderr);
    stderr = routed;  // the old stream stays open: a thread may still hold it
  });
}

}  // namespace cp
