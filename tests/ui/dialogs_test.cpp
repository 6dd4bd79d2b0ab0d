// The window's dialogs: what they show and what they answer. A question
// never runs a loop of its own (it returns at once, the answer comes with
// the button), and closing it answers no. With CP_UI_SCREENSHOT_DIR set the
// dialogs are also saved as pictures there.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QListWidget>
#include <QPushButton>

#include <cstdlib>
#include <optional>
#include <string>

#include "session/protocol/version.h"
#include "tests/ui/qt_app.h"
#include "ui/dialogs/about_box.h"
#include "ui/dialogs/question_box.h"
#include "ui/dialogs/statistics_window.h"

namespace cp::ui {
namespace {

void SavePicture(QWidget& w, const char* name) {
  const char* dir = std::getenv("CP_UI_SCREENSHOT_DIR");
  if (dir == nullptr || *dir == '\0') return;
  w.adjustSize();
  w.grab().save(QString::fromStdString(std::string(dir) + "/" + name + ".png"));
}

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
  AboutBox about(nullptr);
  EXPECT_EQ(about.text(), QString::fromStdString(AboutText()));
  EXPECT_TRUE(about.text().contains(
      QString::fromStdString(VersionDisplayText(OwnVersionRecord())).section(' ', 0, 0)));
  SavePicture(about, "dialog-about");

  QuestionBox update(
      QStringLiteral("Software Update"), UpdateQuestionText(QStringLiteral("1.6.0")), [](bool) {},
      nullptr);
  EXPECT_TRUE(update.text().contains(QStringLiteral("1.6.0")));
  SavePicture(update, "dialog-update-question");

  StatisticsWindow statistics(nullptr);
  VoiceStatistics s;
  s.packetsReceived = 1234;
  s.packetsLost = 5;
  statistics.ShowFigures(s);
  EXPECT_TRUE(statistics.text().contains(QStringLiteral("Packets received: 1234")));
  EXPECT_TRUE(statistics.text().contains(QStringLiteral("Packets lost: 5")));
  SavePicture(statistics, "dialog-statistics");
}

}  // namespace
}  // namespace cp::ui
