// The GStreamer player against a real RTSP server on the loop-back: each
// streaming method reaches the playing state and receives frames over the
// transport it names (the HTTP tunnel on the tunnel's own port), a stopped
// stream closes, and a server nobody answers at or a video sink that cannot
// be made fails with a log line.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "integration/video_player.h"
#include "integration/video_service.h"
#include "tests/integration/video_test_server.h"
#include "tests/support/log_capture.h"

// Under the leak checker: GLib keeps its quark table in blocks and, when
// GStreamer's elements have made enough quarks, drops the first block (made
// while the library loads) on purpose, since readers may still hold it.
// GLib is built without frame pointers, so its allocations show no caller
// beyond g_malloc to tell that block from others: this test program leaves
// what GLib allocates to GLib.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libglib-2.0.so\n";
}

namespace cp {
namespace {

constexpr int kOwnClient = 1;
constexpr int kCamera = 5;
const char* const kMount = "/_client.1_?_client.5_";

// Waits for a condition of the player's threads (bounded).
bool Eventually(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A loop-back port nobody listens on.
uint16_t ClosedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

class VideoPlayerTest : public ::testing::Test {
 protected:
  // The servers and the player are started once for the test program: the
  // gateway's RTSP port and, apart from it, its HTTP tunnel port.
  static void SetUpTestSuite() {
    rtsp_ = new test::TestRtspServer(kMount);
    http_ = new test::TestRtspServer(kMount);
    player_ = new CGstVideoPlayer("fakesink");
  }
  static void TearDownTestSuite() {
    delete player_;
    delete http_;
    delete rtsp_;
  }

  VideoSessionValues Values(uint8_t method) const {
    VideoSessionValues v;
    v.serverAddress = "127.0.0.1";
    v.rtspPort = rtsp_->Port();
    v.httpPort = http_->Port();
    v.method = method;
    v.ownClient = kOwnClient;
    return v;
  }

  static test::TestRtspServer* rtsp_;
  static test::TestRtspServer* http_;
  static CGstVideoPlayer* player_;
};

test::TestRtspServer* VideoPlayerTest::rtsp_ = nullptr;
test::TestRtspServer* VideoPlayerTest::http_ = nullptr;
CGstVideoPlayer* VideoPlayerTest::player_ = nullptr;

TEST_F(VideoPlayerTest, EachStreamingMethodPlaysFramesOverItsTransport) {
  ASSERT_TRUE(rtsp_->Listening());
  ASSERT_TRUE(http_->Listening());
  std::string why;
  ASSERT_TRUE(player_->Available(why)) << why;

  struct Case {
    uint8_t method;
    bool viaTunnelPort;
    GstRTSPLowerTrans transport;
    bool tunnelled;
  };
  const Case cases[] = {
      {1, false, GST_RTSP_LOWER_TRANS_UDP, false},
      {2, true, GST_RTSP_LOWER_TRANS_TCP, true},
      {3, false, GST_RTSP_LOWER_TRANS_TCP, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.method});
    const size_t rtspBefore = rtsp_->Setups().size();
    const size_t httpBefore = http_->Setups().size();
    // A panel of its own for each method: the first stream fixes it.
    CVideoStreams streams(*player_);
    ASSERT_TRUE(streams.HasVideoSupport());
    streams.StartVideo(kCamera, Values(c.method));
    player_->Flush();
    ASSERT_TRUE(Eventually(
        [&] {
          const CGstVideoPlayer::StreamState s = player_->State(kCamera);
          return s.failed || (s.playing && s.frames >= 10);
        },
        std::chrono::seconds(30)));
    const CGstVideoPlayer::StreamState state = player_->State(kCamera);
    EXPECT_FALSE(state.failed);
    EXPECT_TRUE(state.playing);

    test::TestRtspServer& used = c.viaTunnelPort ? *http_ : *rtsp_;
    const std::vector<test::TestRtspServer::Setup> setups = used.Setups();
    ASSERT_EQ(setups.size(), (c.viaTunnelPort ? httpBefore : rtspBefore) + 1);
    EXPECT_EQ((c.viaTunnelPort ? rtsp_ : http_)->Setups().size(),
              c.viaTunnelPort ? rtspBefore : httpBefore);
    const test::TestRtspServer::Setup& setup = setups.back();
    EXPECT_EQ(setup.path, "/_client.1_/stream=0");
    ASSERT_FALSE(used.Described().empty());
    EXPECT_EQ(used.Described().back(), kMount);
    EXPECT_EQ(setup.transport, c.transport);
    EXPECT_EQ(setup.tunnelled, c.tunnelled);

    streams.StopAllVideo();
    player_->Flush();
    EXPECT_FALSE(player_->State(kCamera).open);
  }
}

TEST_F(VideoPlayerTest, AServerThatDoesNotAnswerFailsTheStreamWithALogLine) {
  test::LogCapture log;
  CVideoStreams streams(*player_);
  VideoSessionValues v = Values(3);
  v.rtspPort = ClosedPort();
  streams.StartVideo(kCamera, v);
  player_->Flush();
  ASSERT_TRUE(Eventually([&] { return player_->State(kCamera).failed; }, std::chrono::seconds(30)));
  EXPECT_FALSE(player_->State(kCamera).playing);
  EXPECT_TRUE(log.Contains("***ERROR*** Video stream 5:"));
  // The key stays latched: the entry stays until it is stopped.
  EXPECT_TRUE(streams.IsPlaying(kCamera));
  streams.StopVideo(kCamera);
  player_->Flush();
  EXPECT_FALSE(player_->State(kCamera).open);
}

TEST_F(VideoPlayerTest, AVideoSinkThatCannotBeMadeLeavesNoStreamAndSaysWhy) {
  test::LogCapture log;
  CGstVideoPlayer player("nosuchvideosink");
  CVideoStreams streams(player);
  ASSERT_TRUE(streams.HasVideoSupport());
  streams.StartVideo(kCamera, Values(3));
  player.Flush();
  EXPECT_FALSE(player.State(kCamera).open);
  EXPECT_TRUE(log.Contains("***ERROR*** gst_element_factory_make(nosuchvideosink) failed"));
}

}  // namespace
}  // namespace cp
