// The software update in the window: the optional-update question, the
// download's progress from its byte counts, its Cancel, the decline that
// holds for the rest of the run, and the reason shown when nothing was
// installed. With CP_UI_SCREENSHOT_DIR set the question and the progress
// are saved as pictures there.
#include <gtest/gtest.h>

#include <QTest>

#include <fstream>
#include <string>

#include "session/update/update_policy.h"
#include "tests/ui/ui_pictures.h"
#include "tests/ui/windowed_panel_fixture.h"
#include "ui/dialogs/question_box.h"
#include "ui/dialogs/update_dialog.h"

namespace cp::ui {
namespace {

dlg::UpdateProgress Progress(uint32_t bytes, uint32_t total, bool finished = false,
                             std::string failure = {}) {
  dlg::UpdateProgress p;
  p.component = "setup.sh";
  p.componentBytes = 123 * 1024 + 1000;
  p.bytesReceived = bytes;
  p.totalBytes = total;
  p.finished = finished;
  p.failure = std::move(failure);
  return p;
}

TEST(UpdateDialogTest, TheBarFollowsTheBytesAndAnEndWithoutInstallSaysWhy) {
  test::QtApp();
  QuestionBox question(
      UpdateQuestionCaption(), UpdateQuestionText(), [](bool) {}, nullptr);
  SaveFittedPicture(question, "update-question");

  UpdateDialog dialog;
  int cancels = 0;
  QObject::connect(&dialog, &UpdateDialog::cancelled, [&] { ++cancels; });
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Control Panel Update"));
  dialog.ShowProgress(Progress(0, 4000000));
  EXPECT_EQ(dialog.Bar()->value(), 0);
  EXPECT_EQ(dialog.Component()->text(), QStringLiteral("setup.sh (123 kB)"));
  dialog.ShowProgress(Progress(1000000, 4000000));
  EXPECT_EQ(dialog.Bar()->value() * 4, dialog.Bar()->maximum());
  dialog.show();
  SaveFittedPicture(dialog, "update-progress");
  EXPECT_TRUE(dialog.Outcome()->isHidden());

  // An installer that failed its check: the dialog stays and says why; its
  // button now only closes it.
  dialog.ShowProgress(Progress(4000000, 4000000, true, "the signature does not match"));
  EXPECT_TRUE(dialog.Finished());
  EXPECT_FALSE(dialog.Outcome()->isHidden());
  EXPECT_EQ(dialog.Outcome()->text(),
            QStringLiteral("The update was not installed: the signature does not match."));
  EXPECT_EQ(dialog.CancelButton()->text(), QStringLiteral("Close"));
  dialog.CancelButton()->click();
  EXPECT_EQ(cancels, 0) << "nothing left to cancel";

  // Cancel while it runs: reported once, and later figures change nothing.
  UpdateDialog running;
  QObject::connect(&running, &UpdateDialog::cancelled, [&] { ++cancels; });
  running.show();
  running.ShowProgress(Progress(100, 4000000));
  running.CancelButton()->click();
  running.close();
  EXPECT_EQ(cancels, 1);
  EXPECT_TRUE(running.Cancelled());
  running.ShowProgress(Progress(3000000, 4000000));
  EXPECT_EQ(running.Bar()->value(), 0);
}

// The demo system offering update 9.0.0.0 of one component of `bytes`
// bytes (no signature: it is never launched).
class UpdateWindowTest : public WindowedPanelTest {
 protected:
  void Offer(const std::string& offer, size_t bytes) {
    std::ofstream(settings_.Folder() + "/setup.bin", std::ios::binary) << std::string(bytes, 'u');
    StartSimulator(test::DemoConfigWith(
        {{"\"offer\": \"none\"", "\"offer\": \"" + offer +
                                     "\", \"version\": \"9.0.0.0\", \"components\": "
                                     "[ { \"file\": \"setup.bin\", \"installerKind\": 2 } ]"}}));
  }
  // A login dialog of a run whose update decisions are `policy`'s.
  void StartRun(CUpdatePolicy& policy) {
    panel_.reset();
    CoreParts parts;
    parts.store = &settings_.Store();
    parts.sound = &sound_;
    parts.clock = &clock_;
    parts.updatePolicy = &policy;
    parts.dataDirectory = settings_.Folder() + "/data";
    std::filesystem::create_directories(parts.dataDirectory);
    WindowedPanelOptions options;
    options.programDirectory = QString::fromStdString(settings_.Folder());
    panel_ = std::make_unique<WindowedPanel>(parts, options);
    panel_->Start();
    ASSERT_TRUE(WaitUntil([&] { return panel_->Login() != nullptr; }));
    panel_->Login()->LoginButton()->click();
  }
  QuestionBox* Question() {
    QuestionBox* box = nullptr;
    WaitUntil(
        [&] {
          if (panel_->Login() != nullptr) box = panel_->Login()->findChild<QuestionBox*>();
          return box != nullptr && box->isVisible();
        },
        10000);
    return box;
  }
  int BlockRequests() {
    const std::string events = SimEvents();
    int n = 0;
    for (size_t at = events.find("APPLICATION_COMPONENT_BLOCK_REQUEST component");
         at != std::string::npos;
         at = events.find("APPLICATION_COMPONENT_BLOCK_REQUEST component", at + 1)) {
      ++n;
    }
    return n;
  }
};

TEST_F(UpdateWindowTest, CancelStopsTheDownloadAndTheLoginGoesOn) {
  // 514 blocks, one round trip each: seconds, where the cancel comes at once.
  constexpr size_t kBytes = 8 * 1024 * 1024;
  constexpr int kBlocks = static_cast<int>(kBytes / 16350 + 1);
  Offer("optional", kBytes);
  CUpdatePolicy policy;
  StartRun(policy);
  QuestionBox* question = Question();
  ASSERT_NE(question, nullptr);
  EXPECT_EQ(question->windowTitle(), QStringLiteral("Control Panel"));
  EXPECT_EQ(question->text(),
            QStringLiteral("An updated version is available. Do you wish to download it?"));
  question->button(QMessageBox::Yes)->click();

  ASSERT_TRUE(WaitUntil([&] { return panel_->Update() != nullptr; }));
  UpdateDialog* dialog = panel_->Update();
  ASSERT_TRUE(WaitUntil([&] { return dialog->Bar()->value() > 0; }));
  EXPECT_EQ(dialog->Component()->text(), QStringLiteral("setup.bin (8192 kB)"));
  EXPECT_LT(dialog->Bar()->value(), dialog->Bar()->maximum());
  dialog->CancelButton()->click();
  EXPECT_FALSE(dialog->isVisible());

  // Logged in on the same connection once the block in flight arrived.
  ASSERT_TRUE(WaitUntil([&] { return panel_->Panel() != nullptr; })) << SimEvents();
  const int requested = BlockRequests();
  EXPECT_LT(requested, kBlocks) << "the download went on";
  EXPECT_EQ(SimEvents().find("LOGIN_REQUEST"), SimEvents().rfind("LOGIN_REQUEST"));
  QTest::qWait(200);
  EXPECT_EQ(BlockRequests(), requested) << "blocks asked for after the cancel";
  EXPECT_FALSE(policy.IsOptionalDeclined()) << "a cancel is no decline";
  EXPECT_EQ(panel_->Update(), dialog) << "no second dialog for the end of the cancelled download";
  EXPECT_FALSE(dialog->isVisible());
}

TEST_F(UpdateWindowTest, ADeclinedOptionalUpdateIsAskedAgainOnlyInANewRun) {
  Offer("optional", 100);
  CUpdatePolicy run;
  StartRun(run);
  QuestionBox* question = Question();
  ASSERT_NE(question, nullptr);
  question->button(QMessageBox::No)->click();
  ASSERT_TRUE(WaitUntil([&] { return panel_->Panel() != nullptr; })) << SimEvents();
  EXPECT_EQ(panel_->Update(), nullptr) << "nothing downloaded";

  // Logged out and in again in the same run: not asked again.
  QAction* logout = Item(PanelMenu(*panel_->Panel()), QStringLiteral("Logout"));
  ASSERT_NE(logout, nullptr);
  logout->trigger();
  ASSERT_TRUE(WaitUntil([&] { return panel_->Panel() == nullptr && panel_->Login() != nullptr; }));
  panel_->Login()->LoginButton()->click();
  ASSERT_TRUE(WaitUntil([&] { return panel_->Panel() != nullptr; })) << SimEvents();
  EXPECT_EQ(log_.Count("Update 9.0.0.0 offered: asking"), 1);

  // A new run asks again.
  CUpdatePolicy next;
  StartRun(next);
  ASSERT_NE(Question(), nullptr);
  EXPECT_EQ(log_.Count("Update 9.0.0.0 offered: asking"), 2);
}

TEST_F(UpdateWindowTest, AnUnsignedMandatoryUpdateIsNotRunAndTheDialogSaysWhy) {
  Offer("mandatory", 40000);
  CUpdatePolicy policy;
  StartRun(policy);
  ASSERT_TRUE(WaitUntil([&] {
    return panel_->Update() != nullptr && panel_->Update()->Finished();
  })) << SimEvents();
  UpdateDialog* dialog = panel_->Update();
  EXPECT_EQ(dialog->Bar()->value(), dialog->Bar()->maximum());
  EXPECT_TRUE(dialog->Outcome()->text().startsWith(
      QStringLiteral("The update was not installed: no signature")))
      << dialog->Outcome()->text().toStdString();
  EXPECT_EQ(dialog->CancelButton()->text(), QStringLiteral("Close"));
  // The login goes on and the reason stays on screen over it.
  ASSERT_TRUE(WaitUntil([&] { return panel_->Panel() != nullptr; })) << SimEvents();
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_FALSE(panel_->Core().QuitRequested());
}

}  // namespace
}  // namespace cp::ui
