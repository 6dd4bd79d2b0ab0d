// The About box: its caption, the product line with this build's version
// and platform, the linked libraries with their licences and the program's
// own licence; "OK" from the keyboard closes it. With CP_UI_SCREENSHOT_DIR
// set it is saved there as about.png.
#include "ui/dialogs/about_box.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextBrowser>

#include <fstream>
#include <iterator>
#include <string>

#include "session/protocol/version.h"
#include "tests/ui/qt_app.h"
#include "tests/ui/ui_pictures.h"

namespace cp::ui {
namespace {

std::string ReadMaps() {
  std::ifstream in("/proc/self/maps");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Lists(const std::vector<LibraryLicence>& libraries, const QString& name,
           const QString& licence) {
  for (const LibraryLicence& l : libraries) {
    if (l.library.startsWith(name)) return l.licence == licence;
  }
  return false;
}

TEST(AboutBoxTest, CaptionVersionLibrariesAndLicence) {
  test::QtApp();
  AboutBox about(nullptr);
  EXPECT_EQ(about.windowTitle(), QStringLiteral("About Teskal Control Panel"));
  EXPECT_TRUE(about.isModal());

  const VersionRecord own = OwnVersionRecord();
  const QString version =
      QStringLiteral("%1.%2.%3-%4").arg(own.major).arg(own.minor).arg(own.build).arg(own.revision);
  const auto* product = about.findChild<QLabel*>(QStringLiteral("product"));
  ASSERT_NE(product, nullptr);
  EXPECT_EQ(product->text(), QStringLiteral("Teskal Control Panel %1 (%2)")
                                 .arg(version, QString::fromStdString(BuildPlatformName())));
  EXPECT_FALSE(product->text().contains(QStringLiteral("Windows")));
  const auto* licence = about.findChild<QLabel*>(QStringLiteral("licence"));
  ASSERT_NE(licence, nullptr);
  EXPECT_TRUE(licence->text().contains(QStringLiteral("Ombry")));
  EXPECT_TRUE(licence->text().endsWith(QStringLiteral("All rights reserved.")));

  // What this test program itself loaded (it links the whole panel).
  const std::vector<LibraryLicence> libraries = LinkedLibraries();
  EXPECT_TRUE(Lists(libraries, QStringLiteral("Qt 6"), QStringLiteral("GNU LGPL version 3")));
  EXPECT_TRUE(Lists(libraries, QStringLiteral("Opus"), QStringLiteral("BSD 3-clause licence")));
  EXPECT_TRUE(
      Lists(libraries, QStringLiteral("Crypto++"), QStringLiteral("Boost Software License 1.0")));
  EXPECT_TRUE(Lists(libraries, QStringLiteral("spandsp"), QStringLiteral("GNU LGPL version 2.1")));
  // Only what is really loaded: the window's tests have no sound-server
  // client, the program has.
  const bool pulseLoaded = ReadMaps().find("/libpulse.so") != std::string::npos;
  EXPECT_EQ(Lists(libraries, QStringLiteral("libpulse"), QStringLiteral("GNU LGPL version 2.1")),
            pulseLoaded);
  EXPECT_TRUE(
      Lists(libraries, QStringLiteral("JSON for Modern C++"), QStringLiteral("MIT licence")));
  const auto* shown = about.findChild<QTextBrowser*>(QStringLiteral("libraries"));
  ASSERT_NE(shown, nullptr);
  for (const LibraryLicence& l : libraries) {
    EXPECT_TRUE(shown->toPlainText().contains(l.library)) << l.library.toStdString();
  }

  about.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
  SavePicture(about, "about");
  QSignalSpy accepted(&about, &QDialog::accepted);
  QTest::keyClick(&about, Qt::Key_Return);
  EXPECT_EQ(accepted.count(), 1) << "Enter presses the default button, OK";
  EXPECT_FALSE(about.isVisible());
}

}  // namespace
}  // namespace cp::ui
