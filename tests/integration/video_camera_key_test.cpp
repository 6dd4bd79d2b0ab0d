// The demo system's camera key on the simulator: with a video player the
// panel core shows the key, a tap opens the camera's stream at the address
// the server's records give (no listen request goes to the server), the next
// tap closes it, and logging out closes what is still open. Without a player
// the key is hidden.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "integration/video_player.h"
#include "integration/video_service.h"
#include "panel/logic/window_commands.h"
#include "tests/core/simulator_core_fixture.h"
#include "tests/integration/video_test_server.h"

namespace cp::test {
namespace {

// The demo user (client 1) and its CAMERA 1 key (label 10600, client 5).
constexpr int kCameraSelector = 13;
constexpr int kCameraClient = 5;

bool Eventually(CoreDriver& driver, const std::function<bool()>& done) {
  for (int i = 0; i < 600 && !done(); ++i) driver.PollFor(50);
  return done();
}

class VideoCameraKeyTest : public SimulatorCoreTest {
 protected:
  static void SetUpTestSuite() { server_ = new TestRtspServer("/_client.1_?_client.5_"); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // The video gateway's RTSP port is the test server's; the demo user
  // streams RTP over UDP.
  std::string SimulatorConfig() const override {
    return DemoConfigWith(
        {{R"("secondaryAudioPort": 0)",
          R"("secondaryAudioPort": 0, "rtspPort": )" + std::to_string(server_->Port())},
         {R"("mayControlClientLogins": true,)",
          R"("mayControlClientLogins": true, "videoStreamingMethod": 1,)"}});
  }
  void Configure(CoreParts& parts) const override { parts.video = video.get(); }

  std::unique_ptr<CGstVideoPlayer> player = std::make_unique<CGstVideoPlayer>("fakesink");
  std::unique_ptr<CVideoStreams> video = std::make_unique<CVideoStreams>(*player);
  static TestRtspServer* server_;
};

TestRtspServer* VideoCameraKeyTest::server_ = nullptr;

TEST_F(VideoCameraKeyTest, CameraKeyOpensAndClosesTheStream) {
  ASSERT_TRUE(server_->Listening());
  OpenPanel();
  const CSelectorPanel* selectors = core->Selectors();
  ASSERT_NE(selectors, nullptr);
  const PanelKey& key = selectors->Key(kCameraSelector);
  ASSERT_TRUE(key.exists);
  EXPECT_FALSE(key.hidden);
  EXPECT_FALSE(key.disabled);  // the gateway's cameras are online

  Tap(kCameraSelector);
  ASSERT_TRUE(Eventually(*driver, [&] {
    const CGstVideoPlayer::StreamState s = player->State(kCameraClient);
    return s.failed || (s.playing && s.frames >= 5);
  })) << sim->Events();
  EXPECT_FALSE(player->State(kCameraClient).failed);
  ASSERT_FALSE(server_->Setups().empty());
  ASSERT_FALSE(server_->Described().empty());
  EXPECT_EQ(server_->Described().back(), "/_client.1_?_client.5_");
  EXPECT_EQ(server_->Setups().back().transport, GST_RTSP_LOWER_TRANS_UDP);
  EXPECT_EQ(Logged("SELECTOR_LISTEN_ON label 10600"), 0) << sim->Events();

  Tap(kCameraSelector);
  player->Flush();
  EXPECT_FALSE(player->State(kCameraClient).open);

  // Open again, then log out: the main window's end closes it.
  Tap(kCameraSelector);
  EXPECT_TRUE(video->IsPlaying(kCameraClient));
  ASSERT_TRUE(core->WindowCommand(window_commands::IDM_LOGOUT, 0));
  ASSERT_TRUE(driver->WaitFor<ev::PanelClosed>()) << driver->Names();
  EXPECT_FALSE(video->IsPlaying(kCameraClient));
  player->Flush();
  EXPECT_FALSE(player->State(kCameraClient).open);
}

class NoVideoCameraKeyTest : public SimulatorCoreTest {};

TEST_F(NoVideoCameraKeyTest, WithoutAPlayerTheCameraKeyIsHidden) {
  OpenPanel();
  ASSERT_NE(core->Selectors(), nullptr);
  EXPECT_TRUE(core->Selectors()->Key(kCameraSelector).hidden);
}

}  // namespace
}  // namespace cp::test
