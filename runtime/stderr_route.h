// Routes what libraries print on the standard error stream (the C `stderr`
// FILE, e.g. the notices libspeex prints about corrupt frames) into the
// diagnostic log, one log line per text line, at most a few lines per second.
// The log's own debug channel writes to descriptor 2 directly and is not
// affected.
#pragma once

namespace cp {

// Installs the route once for the process; later calls do nothing. Call it
// at start-up, before other threads run.
void RouteStandardErrorToLog();

// Text put in front of each routed line.
inline constexpr const char kStandardErrorPrefix[] = "***NOTICE*** Library: ";

}  // namespace cp
