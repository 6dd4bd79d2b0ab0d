// Library messages on the standard error stream reach the log.
#include "runtime/stderr_route.h"

#include <gtest/gtest.h>
#include <speex/speex.h>

#include <cstdio>
#include <string>

#include "runtime/log_limiter.h"
#include "tests/support/log_capture.h"

namespace cp {
namespace {

TEST(StandardErrorRoute, LinesOfLibrariesBecomeLogLinesAtALimitedRate) {
  RouteStandardErrorToLog();
  RouteStandardErrorToLog();  // a second call changes nothing
  test::LogCapture log;

  // A corrupt narrowband frame: mode 9 does not exist, libspeex complains.
  void* decoder = speex_decoder_init(&speex_nb_mode);
  ASSERT_NE(decoder, nullptr);
  SpeexBits bits;
  speex_bits_init(&bits);
  char frame[20] = {0x48};
  speex_bits_read_from(&bits, frame, sizeof(frame));
  spx_int16_t out[160];
  EXPECT_LT(speex_decode_int(decoder, &bits, out), 0);
  speex_bits_destroy(&bits);
  speex_decoder_destroy(decoder);
  EXPECT_TRUE(log.Contains(std::string(kStandardErrorPrefix) +
                           "notification: Invalid mode encountered. The stream is corrupted."));

  // Pieces of a line make one log line.
  std::fputs("first ", stderr);
  std::fprintf(stderr, "and second %d\n", 2);
  EXPECT_EQ(log.Count(std::string(kStandardErrorPrefix) + "first and second 2\n"), 1);

  // A flood is cut short.
  log.Clear();
  for (int i = 0; i < 1000; ++i) std::fprintf(stderr, "flood %d\n", i);
  EXPECT_LE(log.Count("flood "), static_cast<int>(LogRateLimiter::kDefaultLinesPerWindow));
  EXPECT_GE(log.Count("flood "), 1);
}

}  // namespace
}  // namespace cp
