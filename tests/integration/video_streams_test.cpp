// The rules of the video streams over a recording player: the stream
// address, the streaming method and its log line, the method fixed by the
// first stream until all streams stop, and what is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "integration/video_service.h"
#include "tests/support/log_capture.h"

namespace cp {
namespace {

class RecordingPlayer final : public IVideoPlayer {
 public:
  bool Available(std::string& why) override {
    ++availableCalls;
    why = "no library here";
    return available;
  }
  void Play(int entry, const VideoStreamTarget& target) override {
    plays.push_back({entry, target});
  }
  void Stop(int entry) override { stops.push_back(entry); }

  struct PlayCall {
    int entry;
    VideoStreamTarget target;
  };
  bool available = true;
  int availableCalls = 0;
  std::vector<PlayCall> plays;
  std::vector<int> stops;
};

VideoSessionValues Values(uint8_t method, uint16_t rtspPort = 0, uint16_t httpPort = 0) {
  VideoSessionValues v;
  v.serverAddress = "10.1.2.3";
  v.rtspPort = rtspPort;
  v.httpPort = httpPort;
  v.method = method;
  v.ownClient = 7;
  return v;
}

TEST(VideoStreamsTest, StreamingMethodChoosesTransportLogLineAndPlayerAddress) {
  struct Case {
    uint8_t method;
    uint16_t rtspPort, httpPort;
    VideoTransport transport;
    const char* logLine;
    const char* playerUri;
  };
  const Case cases[] = {
      {1, 0, 0, VideoTransport::kUdp,
       "Start Video Streaming .... Streaming Method: RTSP with RTP Over UDP",
       "rtsp://10.1.2.3:8554/_client.7_?_client.42_"},
      // The tunnel's port defaults to 8080 in the log line and the address
      // handed to the player; the stream address keeps the RTSP port.
      {2, 9000, 0, VideoTransport::kHttpTunnel,
       "Start Video Streaming .... Streaming Method: RTSP and RTP Over HTTP on port 8080",
       "rtsph://10.1.2.3:8080/_client.7_?_client.42_"},
      {2, 0, 8443, VideoTransport::kHttpTunnel,
       "Start Video Streaming .... Streaming Method: RTSP and RTP Over HTTP on port 8443",
       "rtsph://10.1.2.3:8443/_client.7_?_client.42_"},
      {0, 0, 0, VideoTransport::kTcp,
       "Start Video Streaming .... Streaming Method: RTSP with RTP Over RTSP on port 8554",
       "rtsp://10.1.2.3:8554/_client.7_?_client.42_"},
      {3, 554, 80, VideoTransport::kTcp,
       "Start Video Streaming .... Streaming Method: RTSP with RTP Over RTSP on port 554",
       "rtsp://10.1.2.3:554/_client.7_?_client.42_"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.method});
    test::LogCapture log;
    RecordingPlayer player;
    CVideoStreams streams(player);
    streams.StartVideo(42, Values(c.method, c.rtspPort, c.httpPort));
    ASSERT_EQ(player.plays.size(), 1u);
    const VideoStreamTarget& t = player.plays[0].target;
    EXPECT_EQ(player.plays[0].entry, 42);
    EXPECT_EQ(t.transport, c.transport);
    EXPECT_EQ(t.address, "rtsp://10.1.2.3:" + std::to_string(c.rtspPort ? c.rtspPort : 8554) +
                             "/_client.7_?_client.42_");
    EXPECT_EQ(t.PlayerUri(), c.playerUri);
    EXPECT_EQ(log.Count(c.logLine), 1) << log.Lines().size();
    EXPECT_TRUE(streams.IsPlaying(42));
  }
}

TEST(VideoStreamsTest, FirstStreamFixesTheMethodUntilAllStreamsStop) {
  RecordingPlayer player;
  CVideoStreams streams(player);
  streams.StartVideo(5, Values(2, 0, 8081));
  // A later change of the method (or the tunnel's port) does not reach the
  // streams of this panel.
  streams.StartVideo(6, Values(1, 0, 9999));
  ASSERT_EQ(player.plays.size(), 2u);
  EXPECT_EQ(player.plays[1].target.transport, VideoTransport::kHttpTunnel);
  EXPECT_EQ(player.plays[1].target.httpPort, 8081);

  streams.StopVideo(5);
  streams.StopVideo(5);  // not playing any more: nothing to stop
  EXPECT_EQ(player.stops, (std::vector<int>{5}));

  // The main window ends: every stream stops, and the next panel's first
  // stream chooses again.
  streams.StopAllVideo();
  EXPECT_EQ(player.stops, (std::vector<int>{5, 6}));
  EXPECT_FALSE(streams.IsPlaying(6));
  streams.StartVideo(5, Values(1));
  EXPECT_EQ(player.plays.back().target.transport, VideoTransport::kUdp);
}

TEST(VideoStreamsTest, WithoutAPlayerNothingStartsAndTheReasonIsLoggedOnce) {
  test::LogCapture log;
  RecordingPlayer player;
  player.available = false;
  CVideoStreams streams(player);
  EXPECT_FALSE(streams.HasVideoSupport());
  EXPECT_FALSE(streams.HasVideoSupport());
  streams.StartVideo(5, Values(1));
  streams.StopAllVideo();
  EXPECT_EQ(player.availableCalls, 1);
  EXPECT_TRUE(player.plays.empty());
  EXPECT_TRUE(player.stops.empty());
  EXPECT_EQ(log.Count("No video: no library here"), 1);
  EXPECT_FALSE(log.Contains("Start Video Streaming"));
}

TEST(VideoStreamsTest, RefusesCameraIndicesAndAddressesThatCannotBeStreamed) {
  test::LogCapture log;
  RecordingPlayer player;
  CVideoStreams streams(player);
  for (int camera : {-1, kVideoStreamEntries, 65535}) streams.StartVideo(camera, Values(1));
  // What the stored address holds goes into the address as it stands: only
  // a host name or a dotted address may.
  for (const char* address : {"", "10.0.0.1/evil", "user@10.0.0.1", "10.0.0.1:99", "host name",
                              "a?b", "012345678901234567890123456789012345678901234567890"}) {
    VideoSessionValues v = Values(1);
    v.serverAddress = address;
    streams.StartVideo(3, v);
  }
  EXPECT_TRUE(player.plays.empty());
  EXPECT_FALSE(streams.IsPlaying(3));
  EXPECT_EQ(log.Count("camera client index"), 3);
  EXPECT_EQ(log.Count("no usable server address"), 7);

  VideoSessionValues named = Values(1);
  named.serverAddress = "gateway-1.studio.example";
  streams.StartVideo(3, named);
  ASSERT_EQ(player.plays.size(), 1u);
  EXPECT_EQ(player.plays[0].target.address,
            "rtsp://gateway-1.studio.example:8554/_client.7_?_client.3_");
}

}  // namespace
}  // namespace cp
