// The configuration dialog drawn offscreen: worked with the keyboard alone,
// its two layouts, its warnings, device lists that follow endpoints while it
// is open, and its three ways in (no server at start, "Configure..." of the
// login dialog, the panel's configuration key). With CP_UI_SCREENSHOT_DIR
// set both layouts are saved as pictures there.

#include "ui/dialogs/configuration_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "audio/memory_sound_system.h"
#include "core/device_change_tap.h"
#include "panel/logic/window_commands.h"
#include "tests/core/core_harness.h"
#include "tests/ui/qt_app.h"
#include "tests/ui/ui_pictures.h"
#include "tests/ui/windowed_panel_fixture.h"

namespace cp::ui {
namespace {

QString Plain(QString caption) {
  return caption.remove(QLatin1Char('&'));
}

// Every caption the dialog shows (mnemonic marks removed), visible or not.
std::set<QString> Captions(const QWidget& dialog) {
  std::set<QString> out;
  for (auto* l : dialog.findChildren<QLabel*>()) out.insert(Plain(l->text()));
  for (auto* b : dialog.findChildren<QAbstractButton*>()) out.insert(Plain(b->text()));
  for (auto* g : dialog.findChildren<QGroupBox*>()) out.insert(Plain(g->title()));
  return out;
}

void CloseWarnings() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == QLatin1String("configurationWarning")) w->close();
  }
  QCoreApplication::processEvents();
}

class ConfigurationDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::QtApp();
    sound_.SetDeviceListener(&tap_);
    Add(SoundFlow::kCapture, "Headset");
    Add(SoundFlow::kRender, "Headset");
    Add(SoundFlow::kRender, "Desk Speaker");
  }
  void TearDown() override {
    sound_.SetDeviceListener(nullptr);
    CloseWarnings();
  }

  std::string Add(SoundFlow flow, const std::string& name) {
    MemorySoundSystem::DeviceSetup setup;
    setup.flow = flow;
    setup.name = name;
    return sound_.AddDevice(setup);
  }

  std::unique_ptr<ConfigurationDialog> Make(
      ConfigurationLayout layout = ConfigurationLayout::kDesktop) {
    ConfigurationDialogOptions options;
    options.layout = layout;
    options.localAddresses = [] { return std::vector<std::string>{"10.0.0.5", "192.168.1.20"}; };
    options.resolve = [](const std::string& host) { return host != "no-such-host"; };
    options.deviceChanges = [this] { return tap_.Changes(); };
    return std::make_unique<ConfigurationDialog>(settings_.Store(), sound_, options);
  }
  // Shown and active, so that keys and mnemonics reach it.
  static void Show(ConfigurationDialog& dialog) {
    dialog.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  }
  static void TypeInto(QWidget* focusTarget, const QString& text) {
    QTest::keyClick(focusTarget, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(focusTarget, text);
  }

  test::PanelSettings settings_;
  MemorySoundSystem sound_;
  CDeviceChangeTap tap_{nullListener_};
  struct : ISoundDeviceListener {
    void OnSoundDeviceEvent(const SoundDeviceEvent&) override {}
  } nullListener_;
};

TEST_F(ConfigurationDialogTest, TheKeyboardAloneReachesEveryControlAndReturnIsOk) {
  settings_.Store().SetAlwaysOnTop(false);
  auto dialog = Make();
  Show(*dialog);

  // Tab runs through every control once.
  std::set<QWidget*> reached;
  for (int i = 0; i < 60; ++i) {
    reached.insert(QApplication::focusWidget());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  std::vector<QWidget*> controls = {
      dialog->AddressList(),    dialog->ServerEdit(),    dialog->PortEdit(),
      dialog->DomainBox(),      dialog->SchemeList(),    dialog->StyleList(),
      dialog->ScalingEdit(),    dialog->FullScreenBox(), dialog->AlwaysOnTopBox(),
      dialog->TouchScreenBox(), dialog->Hsu9Box(),       dialog->OkButton(),
      dialog->CancelButton()};
  for (int n : {1, 2}) {
    for (QWidget* w : std::vector<QWidget*>{dialog->MicrophoneList(n), dialog->ConnectorList(n),
                                            dialog->LevelSlider(n), dialog->SpeakerList(n)}) {
      controls.push_back(w);
    }
  }
  for (QWidget* w : controls) EXPECT_TRUE(reached.count(w)) << w->objectName().toStdString();

  // Mnemonics: Alt+T is "Always On Top" (a box clicks a moment after its
  // key), stored at once.
  QTest::keyClick(dialog.get(), Qt::Key_T, Qt::AltModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return dialog->AlwaysOnTopBox()->isChecked(); }));
  EXPECT_TRUE(settings_.Store().GetAlwaysOnTop());

  // Alt+M is path 1's microphone: "(Default)", "(None)", "Headset"; the
  // headset's speaker goes with it.
  QTest::keyClick(dialog.get(), Qt::Key_M, Qt::AltModifier);
  ASSERT_EQ(QApplication::focusWidget(), dialog->MicrophoneList(1));
  EXPECT_EQ(dialog->MicrophoneList(1)->currentText(), QStringLiteral("(Default)"));
  QTest::keyClick(dialog->MicrophoneList(1), Qt::Key_Down);
  QTest::keyClick(dialog->MicrophoneList(1), Qt::Key_Down);
  EXPECT_EQ(settings_.Store().GetAudioInputDevice(1), "Headset");
  EXPECT_EQ(settings_.Store().GetAudioOutputDevice(1), "Headset");
  EXPECT_EQ(dialog->SpeakerList(1)->currentText(), QStringLiteral("Headset"));
  EXPECT_EQ(dialog->SpeakerList(2)->findText(QStringLiteral("Headset")), -1);

  // Alt+S to the server, Tab to the port, Return for OK.
  QTest::keyClick(dialog.get(), Qt::Key_S, Qt::AltModifier);
  ASSERT_EQ(QApplication::focusWidget(), dialog->ServerEdit());
  TypeInto(dialog->ServerEdit(), QStringLiteral("10.1.2.3"));
  QTest::keyClick(dialog->ServerEdit(), Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), dialog->PortEdit());
  TypeInto(dialog->PortEdit(), QStringLiteral("0x3E8"));
  QSignalSpy finished(dialog.get(), &QDialog::finished);
  QTest::keyClick(dialog->PortEdit(), Qt::Key_Return);
  ASSERT_EQ(finished.count(), 1);
  EXPECT_EQ(finished.at(0).at(0).toInt(), QDialog::Accepted);
  EXPECT_EQ(settings_.Store().GetServerIPAddress(), "10.1.2.3");
  EXPECT_EQ(settings_.Store().GetDataIpPort(), 1000);
  EXPECT_TRUE(dialog->AudioChanged());
}

TEST_F(ConfigurationDialogTest, EscapeDropsTheEditsAndSlidersButKeepsTheChoices) {
  settings_.Store().SetServerIPAddress("10.0.0.1");
  settings_.Store().SetDataIpPort(2000);
  settings_.Store().SetAlwaysOnTop(false);
  auto dialog = Make();
  Show(*dialog);
  QSignalSpy warned(dialog.get(), &ConfigurationDialog::warned);

  QTest::keyClick(dialog.get(), Qt::Key_T, Qt::AltModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->AlwaysOnTopBox()->isChecked(); }));
  QTest::keyClick(dialog.get(), Qt::Key_L, Qt::AltModifier);
  ASSERT_EQ(QApplication::focusWidget(), dialog->LevelSlider(1));
  for (int i = 0; i < 5; ++i) QTest::keyClick(dialog->LevelSlider(1), Qt::Key_Right);
  EXPECT_EQ(dialog->LevelLabel(1)->text(), QStringLiteral("20%"));
  QTest::keyClick(dialog.get(), Qt::Key_S, Qt::AltModifier);
  QTest::keyClick(dialog->ServerEdit(), Qt::Key_Tab);
  TypeInto(dialog->PortEdit(), QStringLiteral("3000"));

  QSignalSpy finished(dialog.get(), &QDialog::finished);
  QTest::keyClick(dialog->PortEdit(), Qt::Key_Escape);
  ASSERT_EQ(finished.count(), 1);
  EXPECT_EQ(finished.at(0).at(0).toInt(), QDialog::Rejected);
  EXPECT_TRUE(settings_.Store().GetAlwaysOnTop());
  EXPECT_EQ(settings_.Store().GetDataIpPort(), 2000);
  EXPECT_EQ(settings_.Store().GetAudioInputLevel(1), 15);
  EXPECT_FALSE(dialog->AudioChanged());
  EXPECT_EQ(warned.count(), 0);
}

TEST_F(ConfigurationDialogTest, OkWarnsAboutTheServerAndClosesAllTheSame) {
  struct Case {
    const char* server;
    std::vector<QString> warnings;
  };
  for (const Case& c : {Case{"", {QStringLiteral("Stavrel IP address not assigned!")}},
                        Case{"no-such-host", {QStringLiteral("Host Name could not be resolved!")}},
                        Case{"10.0.0.1", {}}}) {
    SCOPED_TRACE(c.server);
    auto dialog = Make();
    Show(*dialog);
    QSignalSpy warned(dialog.get(), &ConfigurationDialog::warned);
    dialog->ServerEdit()->setText(QString::fromLatin1(c.server));
    dialog->OkButton()->click();
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    std::vector<QString> texts;
    for (const auto& args : warned) texts.push_back(args.at(0).toString());
    EXPECT_EQ(texts, c.warnings);
    int boxes = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(w);
      if (box == nullptr || box->objectName() != QLatin1String("configurationWarning")) continue;
      ++boxes;
      EXPECT_EQ(box->windowTitle(), QStringLiteral("Control Panel ERROR"));
      EXPECT_EQ(box->icon(), QMessageBox::Warning);
    }
    EXPECT_EQ(boxes, static_cast<int>(c.warnings.size()));
    CloseWarnings();
  }
}

TEST_F(ConfigurationDialogTest, BothLayoutsShowTheirCaptionsAndControls) {
  settings_.Store().SetServerIPAddress("10.0.0.1");
  auto desktop = Make();
  Show(*desktop);
  const std::set<QString> captions = Captions(*desktop);
  for (const char* c : {"Control Panel IP Address",
                        "Stavrel IP Address",
                        ":",
                        "Use Domain Authentication",
                        "Graphics Scheme",
                        "Selector Style",
                        "Selector Scaling",
                        "%",
                        "Full Screen Display",
                        "Always On Top",
                        "Touch Screen",
                        "Using HSU-9",
                        "Select Microphone",
                        "Select Microphone Connector",
                        "Set Microphone Level",
                        "Select Earphone / Speaker",
                        "Select Speaker",
                        "Override",
                        "USING INTEGRATED HEADSET",
                        "USING INTEGRATED SPEAKERPHONE",
                        "OK",
                        "Cancel",
                        "Headset / Primary Audio Device",
                        "Speakerphone / Secondary Audio Device"}) {
    EXPECT_TRUE(captions.count(QString::fromLatin1(c))) << c;
  }
  // Without integrated hardware: every device control, no override.
  for (int n : {1, 2}) {
    EXPECT_TRUE(desktop->DeviceControls(n)->isVisible());
    EXPECT_FALSE(desktop->OverrideBox(n)->isVisible());
    EXPECT_FALSE(desktop->IntegratedLabel(n)->isVisible());
  }
  EXPECT_TRUE(desktop->AlwaysOnTopBox()->isVisible());
  EXPECT_EQ(desktop->LevelLabel(1)->text(), QStringLiteral("15%"));
  EXPECT_EQ(desktop->PortEdit()->text(), QStringLiteral("1000"));
  EXPECT_EQ(desktop->ScalingEdit()->text(), QStringLiteral("100"));
  desktop->adjustSize();
  SavePicture(*desktop, "configuration-133");
  desktop->reject();

  // The hardware layout on the headset unit, path 1 on a device of its own.
  settings_.Store().SetAudioHardware(2);
  settings_.Store().WriteIntegratedDeviceDefaults(1);
  settings_.Store().WriteIntegratedDeviceDefaults(2);
  settings_.Store().SetAudioInputDevice(1, "Headset");
  auto hardware = Make(ConfigurationLayout::kHardware);
  Show(*hardware);
  const std::set<QString> big = Captions(*hardware);
  EXPECT_TRUE(big.count(QStringLiteral("Graphic Scheme")));
  EXPECT_TRUE(big.count(QStringLiteral("Maximize Window")));
  EXPECT_FALSE(big.count(QStringLiteral("Graphics Scheme")));
  EXPECT_FALSE(big.count(QStringLiteral("Full Screen Display")));
  EXPECT_GT(hardware->font().pixelSize(), desktop->font().pointSize());
  EXPECT_TRUE(hardware->windowState() & Qt::WindowMaximized);
  EXPECT_FALSE(hardware->windowFlags() & Qt::WindowSystemMenuHint);
  EXPECT_FALSE(hardware->windowFlags() & Qt::WindowCloseButtonHint);
  for (QCheckBox* box :
       std::vector<QCheckBox*>{hardware->FullScreenBox(), hardware->AlwaysOnTopBox(),
                               hardware->TouchScreenBox(), hardware->Hsu9Box()}) {
    EXPECT_FALSE(box->isVisible()) << Plain(box->text()).toStdString();
  }
  EXPECT_TRUE(hardware->OverrideBox(1)->isChecked());
  EXPECT_TRUE(hardware->DeviceControls(1)->isVisible());
  EXPECT_FALSE(hardware->OverrideBox(2)->isChecked());
  EXPECT_FALSE(hardware->DeviceControls(2)->isVisible());
  EXPECT_TRUE(hardware->IntegratedLabel(2)->isVisible());

  // Override of path 2 by keyboard (Alt+O): its devices appear.
  QTest::keyClick(hardware.get(), Qt::Key_O, Qt::AltModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return hardware->DeviceControls(2)->isVisible(); }));
  EXPECT_EQ(settings_.Store().GetAudioInputLevel(2), 15);
  // The on-screen keyboard types into the edit that has the focus.
  EXPECT_FALSE(desktop->KeyboardVisible());
  EXPECT_EQ(desktop->KeyboardKey(2002), nullptr);
  EXPECT_FALSE(hardware->KeyboardVisible());
  QTest::keyClick(hardware.get(), Qt::Key_S, Qt::AltModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return hardware->KeyboardVisible(); }));
  hardware->ServerEdit()->end(false);
  for (int id : {2046, 2002, 2051, 2003}) hardware->KeyboardKey(id)->click();  // . 1 Bkspc 2
  EXPECT_EQ(hardware->ServerEdit()->text(), QStringLiteral("10.0.0.1.2"));
  hardware->KeyboardKey(2048)->click();  // Shift
  EXPECT_EQ(hardware->KeyboardKey(2014)->text(), QStringLiteral("Q"));
  hardware->KeyboardKey(2014)->click();
  EXPECT_EQ(hardware->ServerEdit()->text(), QStringLiteral("10.0.0.1.2Q"));
  EXPECT_EQ(QApplication::focusWidget(), hardware->ServerEdit());
  QTest::keyClick(hardware.get(), Qt::Key_M, Qt::AltModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !hardware->KeyboardVisible(); }));
  QTest::keyClick(hardware.get(), Qt::Key_S, Qt::AltModifier);
  ASSERT_TRUE(QTest::qWaitFor([&] { return hardware->KeyboardVisible(); }));
  QCoreApplication::processEvents();
  SavePicture(*hardware, "configuration-625");
}

TEST_F(ConfigurationDialogTest, ADeviceThatGoesAndComesBackWhileOpenIsListedAgainByName) {
  const std::string mic = Add(SoundFlow::kCapture, "USB Mic");
  settings_.Store().SetAudioInputDevice(2, "USB Mic");
  auto dialog = Make();
  Show(*dialog);
  QComboBox* list = dialog->MicrophoneList(2);
  ASSERT_EQ(list->currentText(), QStringLiteral("USB Mic"));

  sound_.RemoveDevice(mic);
  EXPECT_TRUE(QTest::qWaitFor([&] { return list->findText(QStringLiteral("USB Mic")) < 0; }));
  EXPECT_EQ(list->currentText(), QStringLiteral("(None)"));
  EXPECT_EQ(settings_.Store().GetAudioInputDevice(2), "USB Mic");

  Add(SoundFlow::kCapture, "USB Mic");
  EXPECT_TRUE(QTest::qWaitFor([&] { return list->currentText() == QStringLiteral("USB Mic"); }));
  dialog->reject();
}

// The ways in, over the windowed panel against the simulator.
class ConfigurationWaysInTest : public WindowedPanelTest {};

TEST_F(ConfigurationWaysInTest, NoServerOpensItOnceAndConfigureOpensItAgain) {
  settings_.Store().SetServerIPAddress("");
  Start(false);
  ASSERT_TRUE(WaitUntil([&] { return panel_->Login() != nullptr; }));
  LoginDialog* login = panel_->Login();
  auto* first = login->findChild<ConfigurationDialog*>();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->isVisible());
  EXPECT_TRUE(panel_->Core().Session().IsConfigurationDialogOpen());

  // Left empty: warned, and the login carries on without a server.
  QSignalSpy warned(first, &ConfigurationDialog::warned);
  first->reject();
  ASSERT_EQ(warned.count(), 1);
  EXPECT_EQ(warned.at(0).at(0).toString(), QStringLiteral("Stavrel IP address not assigned!"));
  ASSERT_TRUE(WaitUntil([&] { return login->findChild<ConfigurationDialog*>() == nullptr; }));
  EXPECT_FALSE(panel_->Core().Session().IsConfigurationDialogOpen());
  CloseWarnings();

  QTest::mouseClick(login->ConfigureButton(), Qt::LeftButton);
  auto* again = login->findChild<ConfigurationDialog*>();
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(panel_->Core().Session().IsConfigurationDialogOpen());
  again->ServerEdit()->setText(QStringLiteral("127.0.0.1"));
  again->OkButton()->click();
  ASSERT_TRUE(WaitUntil([&] { return login->findChild<ConfigurationDialog*>() == nullptr; }));
  EXPECT_FALSE(panel_->Core().Session().IsConfigurationDialogOpen());
  EXPECT_EQ(settings_.Store().GetServerIPAddress(), "127.0.0.1");

  login->LoginButton()->click();
  EXPECT_TRUE(WaitUntil([&] { return panel_->Panel() != nullptr; }))
      << test::ReadFileBytes(settings_.Folder() + "/sim-events.txt");
}

TEST_F(ConfigurationWaysInTest, TheConfigurationKeyRestartsTheAudioOnlyWhenItChanged) {
  for (SoundFlow flow : {SoundFlow::kCapture, SoundFlow::kRender}) {
    MemorySoundSystem::DeviceSetup device;
    device.flow = flow;
    device.name = "Headset";
    sound_.AddDevice(device);
  }
  PanelWindow* window = LogIn();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return log_.Contains("InitializeAudioGraphs"); }));
  log_.Clear();

  // Once with nothing changed, then with a microphone chosen. After each
  // answer a volume change goes to the audio worker behind any restart the
  // answer asked for: once it is logged, the restarts are counted.
  int volume = -1000;
  for (bool chooseMicrophone : {false, true}) {
    SCOPED_TRACE(chooseMicrophone);
    ASSERT_TRUE(panel_->Core().WindowCommand(window_commands::IDM_CONFIGURATION_DIALOG, 0));
    ASSERT_TRUE(WaitUntil([&] { return window->findChild<ConfigurationDialog*>() != nullptr; }));
    auto* dialog = window->findChild<ConfigurationDialog*>();
    EXPECT_EQ(dialog->Layout(), ConfigurationLayout::kDesktop);
    if (chooseMicrophone) {
      QComboBox* list = dialog->MicrophoneList(1);
      const int index = list->findText(QStringLiteral("Headset"));
      ASSERT_GE(index, 0);
      list->setCurrentIndex(index);
      emit list->activated(index);
    }
    dialog->OkButton()->click();
    ASSERT_TRUE(WaitUntil([&] { return window->findChild<ConfigurationDialog*>() == nullptr; }));
    panel_->Pump();  // the core takes the answer
    volume -= 100;
    panel_->Core().SetOutputVolume(volume);
    const std::string marker = "SetAudioOutputVolume: level: " + std::to_string(volume);
    ASSERT_TRUE(WaitUntil([&] { return log_.Contains(marker); }));
    EXPECT_EQ(log_.Count("InitializeAudioGraphs"), chooseMicrophone ? 1 : 0);
  }
  EXPECT_EQ(settings_.Store().GetAudioInputDevice(1), "Headset");
}

}  // namespace
}  // namespace cp::ui
