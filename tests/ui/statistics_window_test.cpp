// The statistics window: the model's texts in the fields the operator
// reads, the client name, "Close" hiding the window and telling the core,
// and the large layout of the hardware panel models. With
// CP_UI_SCREENSHOT_DIR set, both layouts are saved there as pictures.
#include "ui/dialogs/statistics_window.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <string>

#include "tests/ui/qt_app.h"
#include "tests/ui/ui_pictures.h"

namespace cp::ui {
namespace {

// Two samples a second apart with some traffic and some loss.
void FeedASecond(StatisticsWindow& w, CStatisticsModel* alongside) {
  StatisticsSample s;
  s.receivedPackets = 1000;
  s.serverReceivedPackets = 2000;
  s.receiveBeforeDecoding = 100000;
  s.receiveAfterDecoding = 200000;
  s.receiveAfterResampling = 600000;
  s.sendBeforeResampling = 300000;
  s.sendAfterResampling = 100000;
  s.sendAfterEncoding = 50000;
  for (int second = 0; second < 2; ++second) {
    w.AddSample(s);
    if (alongside != nullptr) alongside->AddSample(s);
    s.receivedPackets += 45;
    s.lostPackets += 5;
    s.serverReceivedPackets += 49;
    s.serverLostPackets += 1;
    s.receiveBeforeDecoding += 4000;
    s.receiveAfterDecoding += 32000;
    s.receiveAfterResampling += 96000;
    s.sendBeforeResampling += 96000;
    s.sendAfterResampling += 32000;
    s.sendAfterEncoding += 4000;
  }
}

TEST(StatisticsWindowTest, ShowsTheModelsTextsAndCloseOnlyHidesIt) {
  test::QtApp();
  int hidden = 0;
  StatisticsWindow w(
      {QStringLiteral("Teskal Control Panel Statistics - Studio"), QStringLiteral("DESK 4"), false},
      [&hidden] { ++hidden; }, nullptr);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  EXPECT_EQ(w.windowTitle(), QStringLiteral("Teskal Control Panel Statistics - Studio"));
  EXPECT_EQ(w.Field("clientName")->text(), QStringLiteral("DESK 4"));

  CStatisticsModel model;
  FeedASecond(w, &model);
  const StatisticsTexts& t = model.Texts();
  const std::pair<const char*, const std::string*> fields[] = {
      {"sendBeforeResampling", &t.sendBeforeResampling},
      {"sendAfterResampling", &t.sendAfterResampling},
      {"sendAfterEncoding", &t.sendAfterEncoding},
      {"receiveBeforeDecoding", &t.receiveBeforeDecoding},
      {"receiveAfterDecoding", &t.receiveAfterDecoding},
      {"receiveAfterResampling", &t.receiveAfterResampling},
      {"sendLossLastSecond", &t.sendLossLastSecond},
      {"sendLossLastMinute", &t.sendLossLastMinute},
      {"sendLossSinceLogin", &t.sendLossSinceLogin},
      {"receiveLossLastSecond", &t.receiveLossLastSecond},
      {"receiveLossLastMinute", &t.receiveLossLastMinute},
      {"receiveLossSinceLogin", &t.receiveLossSinceLogin},
  };
  for (const auto& [name, text] : fields) {
    SCOPED_TRACE(name);
    ASSERT_NE(w.Field(name), nullptr);
    EXPECT_FALSE(text->empty());
    EXPECT_EQ(w.Field(name)->text().toStdString(), *text);
  }
  // Each field sits under its own label (the send and receive columns
  // both have an "After resampling").
  EXPECT_EQ(w.Field("receiveLossLastSecond")->text(), QStringLiteral("10.0"));
  EXPECT_EQ(w.Field("sendLossLastSecond")->text(), QStringLiteral("2.0"));
  EXPECT_EQ(w.Field("sendAfterResampling")->text(), QStringLiteral("256.000"));
  EXPECT_EQ(w.Field("receiveAfterResampling")->text(), QStringLiteral("768.000"));
  int labelled = 0;
  for (const QLabel* label : w.findChildren<QLabel*>()) {
    if (label->buddy() != nullptr) ++labelled;
  }
  EXPECT_EQ(labelled, 13) << "the client name and twelve figures, each with its label";
  SavePicture(w, "statistics-607");

  // "Close" from the keyboard: hidden, the core told, not destroyed.
  QTest::keyClick(&w, Qt::Key_Escape);
  EXPECT_FALSE(w.isVisible());
  EXPECT_TRUE(w.ClosedByOperator());
  EXPECT_EQ(hidden, 1);
  w.show();
  auto* close = w.findChild<QPushButton*>(QStringLiteral("close"));
  ASSERT_NE(close, nullptr);
  EXPECT_EQ(close->text(), QStringLiteral("Close"));
  close->click();
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(hidden, 2);
}

// The hardware panel models: maximised, larger type, no system menu.
TEST(StatisticsWindowTest, TheLargeLayoutOfTheHardwareModels) {
  test::QtApp();
  StatisticsWindow small({QStringLiteral("Statistics"), QStringLiteral("K4 PANEL"), false}, {},
                         nullptr);
  StatisticsWindow large({QStringLiteral("Statistics"), QStringLiteral("K4 PANEL"), true}, {},
                         nullptr);
  EXPECT_FALSE(small.Large());
  EXPECT_TRUE(large.Large());
  EXPECT_TRUE(small.windowFlags().testFlag(Qt::WindowSystemMenuHint));
  EXPECT_FALSE(large.windowFlags().testFlag(Qt::WindowSystemMenuHint));
  EXPECT_FALSE(large.windowFlags().testFlag(Qt::WindowCloseButtonHint));
  EXPECT_TRUE(large.windowState().testFlag(Qt::WindowMaximized));
  EXPECT_FALSE(small.windowState().testFlag(Qt::WindowMaximized));
  EXPECT_GT(large.font().pointSize(), small.font().pointSize());
  large.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&large));
  FeedASecond(large, nullptr);
  EXPECT_EQ(large.Field("receiveLossLastSecond")->text(), QStringLiteral("10.0"));
  SavePicture(large, "statistics-627");
}

}  // namespace
}  // namespace cp::ui
