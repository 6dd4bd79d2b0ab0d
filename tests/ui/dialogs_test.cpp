// The window's dialogs: what they show and what they answer. A question
// never runs a loop of its own (it returns at once, the answer comes with
// the button), and closing it answers no.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QListWidget>
#include <QPushButton>

#include <optional>
#include <string>

#include "session/protocol/version.h"
#include "tests/ui/qt_app.h"
#include "ui/dialogs/question_box.h"

namespace cp::ui {
namespace {

TEST(DialogsTest, AQuestionAnswersWithItsButtonAndClosingAnswersNo) {
  test::QtApp();
  struct Case {
    const char* name;
    QMessageBox::StandardButton button;  // NoButton: closed by the window manager
    bool yes;
  };
  for (const Case& c : {Case{"yes", QMessageBox::Yes, true}, Case{"no", QMessageBox::No, false},
                        Case{"closed", QMessageBox::NoButton, false}}) {
    SCOPED_TRACE(c.name);
    std::optional<bool> answer;
    auto* box = new QuestionBox(
        QStringLiteral("Teskal Control Panel Shutdown"),
        QStringLiteral("Are you sure you wish to shutdown?"), [&answer](bool yes) { answer = yes; },
        nullptr);
    box->show();
    EXPECT_FALSE(answer.has_value()) << "answered before a button was pressed";
    if (c.button == QMessageBox::NoButton) {
      box->close();
    } else {
      box->button(c.button)->click();
    }
    QCoreApplication::processEvents();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, c.yes);
  }
}

TEST(DialogsTest, TheDialogsShowTheirTexts) {
  test::QtApp();
  // The About box and the statistics window have tests of their own.
  QuestionBox update(
      UpdateQuestionCaption(), UpdateQuestionText(), [](bool) {}, nullptr);
  EXPECT_EQ(update.windowTitle(), QStringLiteral("Control Panel"));
  EXPECT_EQ(update.text(),
            QStringLiteral("An updated version is available. Do you wish to download it?"));
}

}  // namespace
}  // namespace cp::ui
