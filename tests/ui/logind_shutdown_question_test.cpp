// The end of the desktop session on a hardware panel model while the login
// dialog is open: the dialog asks the shutdown question, and its "Yes" ends
// the program (a "No" keeps it).
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPushButton>

#include "config/product_names.h"
#include "tests/ui/windowed_panel_fixture.h"
#include "ui/dialogs/question_box.h"

namespace cp::ui {
namespace {

class LoginShutdownQuestionTest : public WindowedPanelTest {};

TEST_F(LoginShutdownQuestionTest, TheLoginDialogAsksAndOnlyYesEndsTheProgram) {
  for (const bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "yes" : "no");
    settings_.Store().SetAutomaticLogin(false);
    CoreParts parts;
    parts.store = &settings_.Store();
    parts.sound = &sound_;
    parts.clock = &clock_;
    parts.hardwarePanel = true;
    parts.panelModel = 20;
    parts.windowOptions.hardwareModel = true;
    panel_ = std::make_unique<WindowedPanel>(parts, WindowedPanelOptions{});
    panel_->Start();
    ASSERT_TRUE(WaitUntil([&] { return panel_->Login() != nullptr; }));
    EXPECT_FALSE(panel_->Core().QueryEndSession());
    QuestionBox* box = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
      box = panel_->Login()->findChild<QuestionBox*>();
      return box != nullptr;
    }));
    EXPECT_EQ(box->windowTitle().toStdString(),
              std::string(kProductName) + " Control Panel Shutdown");
    EXPECT_EQ(box->text().toStdString(), std::string("Are you sure you wish to shutdown the ") +
                                             kProductName + " Control Panel?");
    box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
    if (yes) {
      EXPECT_TRUE(WaitUntil([&] { return panel_->Finished(); }));
    } else {
      WaitUntil([&] { return panel_->Login()->findChild<QuestionBox*>() == nullptr; }, 5000);
      EXPECT_FALSE(panel_->Finished());
      EXPECT_NE(panel_->Login(), nullptr);
    }
    panel_.reset();
  }
}

}  // namespace
}  // namespace cp::ui
