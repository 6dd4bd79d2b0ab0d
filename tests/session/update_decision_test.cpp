// The update dialog's decisions and its wait for the download.
#include "session/update/update_decision.h"

#include <gtest/gtest.h>

#include "session/connection/connection_handler.h"
#include "session/update/update_policy.h"

namespace cp {
namespace {

class IdleHandler final : public CConnectionHandler {
 public:
  void OnMessage(uint16_t, uint16_t, std::span<const uint8_t>) override {}
};

// An update step whose download ends after a number of checks.
class ScriptedUpdate final : public IUpdateSubHandler {
 public:
  void OnConnect(CConnectionHandler&) override {}
  void OnPoll(CConnectionHandler&) override {}
  void OnMessage(CConnectionHandler&, uint16_t, uint16_t, std::span<const uint8_t>) override {}
  bool IsDecided() const override { return true; }
  bool IsUpdateAvailable() const override { return true; }
  bool IsCompatible() const override { return true; }
  void StartDownload(CConnectionHandler&, bool download) override { started.push_back(download); }
  bool IsOptional() const override { return optional; }
  uint32_t UpdateVersion() const override { return version; }
  bool IsFinished() const override {
    ++checks;
    return checks > finishAfter || (cancels > 0 && checks > cancelledAt + stopsAfterCancel);
  }
  bool IsSucceeded() const override { return succeeds; }
  void CancelDownload() override {
    if (cancels++ == 0) cancelledAt = checks;
  }
  UpdateProgress Progress() const override {
    UpdateProgress p;
    p.bytesReceived = static_cast<uint32_t>(checks) * 100;
    p.totalBytes = 1000;
    p.finished = checks > finishAfter;
    p.failure = failure;
    return p;
  }

  bool optional = false;
  uint32_t version = 0x90000000;
  int finishAfter = 3;
  bool succeeds = true;
  std::string failure;       // of a finished download
  int stopsAfterCancel = 2;  // checks until a cancel has stopped it
  mutable int checks = 0;
  std::vector<bool> started;
  int cancels = 0;
  int cancelledAt = 0;
};

class AnsweringPrompt final : public IUpdatePrompt {
 public:
  bool AskDownload(uint32_t) override {
    ++questions;
    return answer;
  }
  void ShowProgress(const UpdateProgress& p) override {
    ++ticks;
    last = p;
  }
  bool CancelRequested() override { return cancelAfterTicks >= 0 && ticks >= cancelAfterTicks; }
  bool answer = false;
  int questions = 0;
  int ticks = 0;
  int cancelAfterTicks = -1;  // never
  UpdateProgress last;
};

class UpdateDecisionTest : public ::testing::Test {
 protected:
  void SetUp() override { handler.OnConnect(); }
  void TearDown() override {
    if (handler.IsConnected()) handler.OnDisconnect();
  }
  ManualClock clock;
  IdleHandler handler;
  AnsweringPrompt prompt;
  CUpdatePolicy policy;
  int quits = 0;
  CUpdateDecision decision{handler, prompt, policy, [this] { ++quits; }, clock};
  ScriptedUpdate update;
};

TEST_F(UpdateDecisionTest, AMandatoryUpdateIsDownloadedWithoutAsking) {
  EXPECT_TRUE(decision.RunUpdateDialog(update));
  EXPECT_EQ(prompt.questions, 0);
  EXPECT_EQ(update.started, std::vector<bool>{true});
  EXPECT_EQ(prompt.ticks, 3 + 1) << "three ticks and the end";
  EXPECT_TRUE(prompt.last.finished);
  EXPECT_EQ(prompt.last.failure, "") << "installed";
  EXPECT_EQ(clock.NowMs(), 4u * kUpdateDialogTickMs);
  decision.RequestQuit();
  EXPECT_EQ(quits, 1);
}

TEST_F(UpdateDecisionTest, AnOptionalUpdateDeclinedOnceIsNotOfferedAgain) {
  update.optional = true;
  EXPECT_FALSE(decision.RunUpdateDialog(update));
  EXPECT_EQ(prompt.questions, 1);
  EXPECT_TRUE(policy.IsOptionalDeclined());
  // A re-connection in the same run: no question, straight to the login.
  EXPECT_FALSE(decision.RunUpdateDialog(update));
  EXPECT_EQ(prompt.questions, 1);
  EXPECT_EQ(update.started, (std::vector<bool>{false, false}));

  CUpdatePolicy fresh;
  CUpdateDecision accepting(handler, prompt, fresh, nullptr, clock);
  prompt.answer = true;
  EXPECT_TRUE(accepting.RunUpdateDialog(update));
  EXPECT_EQ(update.started.back(), true);
}

TEST_F(UpdateDecisionTest, AVersionThatFailedItsCheckIsNeverDownloadedAgain) {
  policy.RejectVersion(update.version);
  EXPECT_FALSE(decision.RunUpdateDialog(update));
  EXPECT_EQ(update.started, std::vector<bool>{false});
  update.version = 0x91000000;
  EXPECT_TRUE(decision.RunUpdateDialog(update)) << "a newer version is";
}

TEST_F(UpdateDecisionTest, AFailedDownloadOrALostConnectionEndsLikeCancel) {
  update.succeeds = false;
  update.failure = "the signature does not match";
  EXPECT_FALSE(decision.RunUpdateDialog(update));
  EXPECT_EQ(update.cancels, 1);
  EXPECT_TRUE(prompt.last.finished);
  EXPECT_EQ(prompt.last.failure, "the signature does not match") << "the dialog says why";

  update.failure.clear();
  update.checks = 0;
  EXPECT_FALSE(decision.RunUpdateDialog(update));
  EXPECT_EQ(prompt.last.failure, kUpdateFailedText);

  update.finishAfter = 1000000;
  handler.OnDisconnect();
  EXPECT_FALSE(decision.RunUpdateDialog(update));
  EXPECT_EQ(update.cancels, 3);
  EXPECT_TRUE(prompt.last.finished);
  EXPECT_EQ(prompt.last.failure, kUpdateConnectionLostText);
}

// The operator's Cancel asks the update step to stop once and waits until
// it has: the login must not begin while a block is still on its way, nor
// go on when the installer was launched meanwhile.
TEST_F(UpdateDecisionTest, CancelStopsTheDownloadAndWaitsForIt) {
  update.finishAfter = 1000000;
  update.succeeds = false;
  prompt.cancelAfterTicks = 2;
  EXPECT_FALSE(decision.RunUpdateDialog(update));
  EXPECT_EQ(update.cancelledAt, 3) << "cancelled at the tick after the operator's Cancel";
  EXPECT_GT(update.checks, update.cancelledAt + update.stopsAfterCancel)
      << "waited until it stopped";
  EXPECT_EQ(update.cancels, 2) << "asked once while running, once more at the end";
  EXPECT_TRUE(prompt.last.finished);
  EXPECT_EQ(prompt.last.failure, kUpdateCancelledText);

  // The installer started before the cancel took: the dialog ends with OK.
  ScriptedUpdate late;
  late.finishAfter = 1000000;
  late.succeeds = true;
  prompt.ticks = 0;
  EXPECT_TRUE(decision.RunUpdateDialog(late));
  EXPECT_EQ(prompt.last.failure, "");
}

}  // namespace
}  // namespace cp
