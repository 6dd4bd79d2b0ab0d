// The update download through the dialogs port: the progress carries the
// byte counts, and the dialog's Cancel stops the download on the login
// worker while the connection thread fetches it; the login then goes on
// over the same connection.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "session/update/update_decision.h"
#include "session/update/update_policy.h"
#include "tests/core/simulator_core_fixture.h"

namespace cp {
namespace {

constexpr size_t kUpdateBytes = 4 * 1024 * 1024;
constexpr int kUpdateBlocks = static_cast<int>(kUpdateBytes / 16350 + 1);

// Says yes to the question and cancels at the first progress with bytes.
class CancellingDialogs final : public IPanelDialogs {
 public:
  void ShowDialog(const DialogRequest& request, int window) override {
    if (std::holds_alternative<dlg::UpdateQuestion>(request)) {
      core->AnswerDialog(answer::UpdateQuestion{true}, window);
    } else if (const auto* p = std::get_if<dlg::UpdateProgress>(&request)) {
      progress.push_back(*p);
      if (p->bytesReceived > 0 && !cancelled) {
        cancelled = true;
        core->AnswerDialog(answer::UpdateCancel{}, window);
      }
    }
  }
  CPanelCore* core = nullptr;
  bool cancelled = false;
  std::vector<dlg::UpdateProgress> progress;
};

class UpdateCancelTest : public test::SimulatorCoreTest {
 protected:
  std::string SimulatorConfig() const override {
    std::ofstream(settings.Folder() + "/setup.bin", std::ios::binary)
        << std::string(kUpdateBytes, 'u');
    return test::DemoConfigWith(
        {{"\"offer\": \"none\"",
          "\"offer\": \"optional\", \"version\": \"9.0.0.0\", \"components\": "
          "[ { \"file\": \"setup.bin\", \"installerKind\": 2 } ]"}});
  }
  void Configure(CoreParts& parts) const override {
    parts.dialogs = const_cast<CancellingDialogs*>(&dialogs);
    parts.updatePolicy = const_cast<CUpdatePolicy*>(&policy);
  }
  CancellingDialogs dialogs;
  CUpdatePolicy policy;
};

TEST_F(UpdateCancelTest, CancelStopsTheDownloadAndTheLoginGoesOnOverTheSameConnection) {
  CoreParts parts;
  parts.store = &settings.Store();
  parts.sound = &sound;
  Configure(parts);
  core = std::make_unique<CPanelCore>(parts);
  dialogs.core = core.get();
  driver = std::make_unique<test::CoreDriver>(*core);
  core->Start();
  ASSERT_TRUE(driver->WaitFor<ev::PanelOpened>()) << driver->Names() << sim->Events();

  ASSERT_TRUE(dialogs.cancelled);
  ASSERT_FALSE(dialogs.progress.empty());
  // The first with bytes (the first of all may come before the component's
  // information).
  const dlg::UpdateProgress* withBytes = nullptr;
  for (const auto& p : dialogs.progress) {
    if (withBytes == nullptr && p.bytesReceived > 0) withBytes = &p;
  }
  ASSERT_NE(withBytes, nullptr);
  const dlg::UpdateProgress& first = *withBytes;
  EXPECT_EQ(first.totalBytes, kUpdateBytes);
  EXPECT_EQ(first.componentBytes, kUpdateBytes);
  EXPECT_EQ(first.component, "setup.bin");
  const dlg::UpdateProgress& last = dialogs.progress.back();
  EXPECT_TRUE(last.finished);
  EXPECT_EQ(last.failure, kUpdateCancelledText);
  EXPECT_LT(last.bytesReceived, kUpdateBytes);
  EXPECT_EQ(last.download, first.download);
  // The byte counts only grow.
  for (size_t i = 1; i < dialogs.progress.size(); ++i) {
    EXPECT_GE(dialogs.progress[i].bytesReceived, dialogs.progress[i - 1].bytesReceived) << i;
  }

  EXPECT_LT(Logged("APPLICATION_COMPONENT_BLOCK_REQUEST component"), kUpdateBlocks);
  EXPECT_EQ(Logged("connect 127.0.0.2"), 1) << "logged in over the connection of the download";
  EXPECT_FALSE(policy.IsOptionalDeclined());
  EXPECT_FALSE(core->QuitRequested());
}

}  // namespace
}  // namespace cp
