// The seams of the control connection: a plugged-in update step and message
// dispatch, driven by a real login against the loop-back test server.
#include "session/connection/server_connection_handler.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "runtime/ip_socket.h"
#include "session/protocol/message_ids.h"
#include "session/server_session.h"
#include "tests/session/fake_server.h"
#include "tests/support/log_capture.h"

namespace cp {
namespace {

using test::FakeServer;

int OneLocalAddress(uint32_t* out, int capacity) {
  if (capacity < 1) return 0;
  out[0] = 0x7F000002;
  return 1;
}

// Decides on its first poll as configured and records what reaches it.
class ScriptedUpdate : public IUpdateSubHandler {
 public:
  bool compatible = true;
  bool updateAvailable = false;

  void OnConnect(CConnectionHandler& handler) override {
    EXPECT_EQ(handler.State(), 0);
    decided_ = false;
  }
  void OnPoll(CConnectionHandler& handler) override {
    if (decided_) return;
    handler.SetState(updateAvailable ? 4 : kHandlerStateLogin);
    if (!compatible) handler.RequestClose();
    decided_ = true;
  }
  void OnMessage(CConnectionHandler&, uint16_t id, uint16_t, std::span<const uint8_t>) override {
    std::lock_guard<std::mutex> g(lock_);
    ids_.push_back(id);
  }
  bool IsDecided() const override { return decided_; }
  bool IsUpdateAvailable() const override { return updateAvailable; }
  bool IsCompatible() const override { return compatible; }
  void StartDownload(CConnectionHandler& handler, bool download) override {
    downloads_.push_back(download);
    handler.SetState(download ? 5 : kHandlerStateLogin);
  }
  std::vector<uint16_t> Ids() {
    std::lock_guard<std::mutex> g(lock_);
    return ids_;
  }
  std::vector<bool> downloads_;

 private:
  std::atomic<bool> decided_{false};
  std::mutex lock_;
  std::vector<uint16_t> ids_;
};

class RecordingDispatcher : public IServerMessageDispatcher {
 public:
  explicit RecordingDispatcher(CServerSession& session) : session_(session) {}
  void DispatchServerMessage(uint16_t id, uint16_t, std::span<const uint8_t> payload) override {
    {
      std::lock_guard<std::mutex> g(lock_);
      ids_.push_back(id);
    }
    DispatchLoginMessage(session_.Handler().Login(), id, payload);
  }
  std::vector<uint16_t> Ids() {
    std::lock_guard<std::mutex> g(lock_);
    return ids_;
  }

 private:
  CServerSession& session_;
  std::mutex lock_;
  std::vector<uint16_t> ids_;
};

class ScriptedUi : public IUpdateUi {
 public:
  bool accept = false;
  int dialogs = 0;
  int quits = 0;
  bool RunUpdateDialog(IUpdateSubHandler& update) override {
    ++dialogs;
    if (!accept) update.StartDownload(*handler, false);
    return accept;
  }
  void RequestQuit() override { ++quits; }
  CConnectionHandler* handler = nullptr;
};

class HandlerSeams : public ::testing::Test {
 protected:
  void SetUp() override {
    SetAddressTableSource(&OneLocalAddress);
    FakeServer::Options options;
    options.greeting = {{APPLICATION_ID, {0xDC, 0xAC, 0xA9, 0xF1, 0, 0, 0, 0x41}},
                        {2003, {1, 2, 3}}};
    server = std::make_unique<FakeServer>(options);
    settings.SetServerIpAddress("127.0.0.1");
    settings.SetClientIpAddress("127.0.0.2");
    settings.SetDataIpPort(server->TcpPort());
    records.SetAudioPorts(server->UdpPort(), 0);
    session.SetUpdateSubHandler(&update);
    session.SetMessageDispatcher(&dispatcher);
    ui.handler = &session.Handler();
  }
  void TearDown() override {
    // The parts plugged into the session die before it: end the connection first.
    session.Handler().CloseAndWait();
    SetAddressTableSource(nullptr);
  }

  test::LogCapture log;
  std::unique_ptr<FakeServer> server;
  CMemorySessionSettings settings;
  CMemoryServerRecords records;
  CServerSession session{settings, records};
  ScriptedUpdate update;
  RecordingDispatcher dispatcher{session};
  ScriptedUi ui;
};

TEST_F(HandlerSeams, UpdateRangeAndOtherMessagesReachTheirHandlers) {
  ASSERT_TRUE(session.Login("operator", "pw")) << session.ErrorText();
  ASSERT_TRUE(test::WaitUntil([&] { return !update.Ids().empty(); }));
  EXPECT_EQ(update.Ids(), std::vector<uint16_t>{APPLICATION_ID});
  const auto ids = dispatcher.Ids();
  EXPECT_NE(std::find(ids.begin(), ids.end(), 2003), ids.end());
  EXPECT_NE(std::find(ids.begin(), ids.end(), LOGIN_RESPONSE), ids.end());
  EXPECT_NE(std::find(ids.begin(), ids.end(), LOGIN_COMPLETE), ids.end());
  session.Logout();
}

TEST_F(HandlerSeams, IncompatibleServerEndsTheLogin) {
  update.compatible = false;
  EXPECT_FALSE(session.Login("operator", "pw"));
  EXPECT_EQ(session.State(), kSessionFailed);
  EXPECT_EQ(session.ErrorText(), "Software version is not compatible with Server!");
  EXPECT_TRUE(test::WaitUntil([&] { return !session.Handler().IsConnected(); }));
  EXPECT_EQ(server->CountOf(LOGIN_REQUEST), 0u);
}

TEST_F(HandlerSeams, AcceptedUpdateQuitsInsteadOfLoggingIn) {
  update.updateAvailable = true;
  ui.accept = true;
  session.SetUpdateUi(&ui);
  EXPECT_FALSE(session.Login("operator", "pw"));
  EXPECT_EQ(ui.dialogs, 1);
  EXPECT_EQ(ui.quits, 1);
  EXPECT_EQ(session.State(), kSessionConnecting);
}

TEST_F(HandlerSeams, DeclinedUpdateGoesOnToTheLogin) {
  update.updateAvailable = true;
  session.SetUpdateUi(&ui);
  ASSERT_TRUE(session.Login("operator", "pw")) << session.ErrorText();
  EXPECT_EQ(ui.dialogs, 1);
  EXPECT_EQ(ui.quits, 0);
  session.Logout();

  // Without an update dialog the offer is declined on the operator's behalf.
  session.SetUpdateUi(nullptr);
  ASSERT_TRUE(session.Login("operator", "pw")) << session.ErrorText();
  EXPECT_EQ(update.downloads_, (std::vector<bool>{false, false}));
  session.Logout();
}

}  // namespace
}  // namespace cp
