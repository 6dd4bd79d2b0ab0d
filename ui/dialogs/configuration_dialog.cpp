/*
 * Presents the configuration model as a dialog for network, display and two audio paths. User
 * actions call the model, and where a choice can affect other controls ShowModel() then redraws
 * them from it. The server, port and scaling texts are the exception: the edits hold them and the
 * model receives them only on OK. On the hardware layout an on-screen keyboard follows the focus,
 * and an optional timer watches for device changes. Each way of closing ends in done(), which
 * stores or discards and reports warnings.
 */
#include "ui/dialogs/configuration_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <utility>

#include "config/settings_store.h"
#include "ui/login_dialog.h"

namespace cp::ui {
namespace {

// In pixels, so the size does not depend on the screen's reported resolution.
constexpr int kHardwareFontPixels = 20;

QString Text(const std::string& s) {
  return QString::fromStdString(s);
}

// Digits, and the "0x" of a hexadecimal number.
QValidator* NumberValidator(int chars, QObject* parent) {
  // Limits the characters and their number, not their order: with 5 chars both "0x1F" and the
  // empty text pass. Reading the number is left to the model.
  return new QRegularExpressionValidator(
      QRegularExpression(QStringLiteral("[0-9A-Fa-fXx]{0,%1}").arg(chars)), parent);
}

// The '&' letter in a caption moves the focus to the buddy, which is how the keyboard reaches a
// control that has no caption of its own.
QLabel* Buddy(const QString& caption, QWidget* buddy, QWidget* parent) {
  auto* label = new QLabel(caption, parent);
  label->setBuddy(buddy);
  return label;
}

// A selected of -1 leaves the box without a choice. The box is rebuilt from nothing each time, so
// it cannot keep entries of devices that have gone.
void Fill(QComboBox* box, const DeviceList& list) {
  const QSignalBlocker block(box);
  box->clear();
  for (const DeviceEntry& e : list.entries) box->addItem(Text(e.text));
  box->setCurrentIndex(list.selected);
}

}  // namespace

// The order matters: the model is made first, then the widgets, then the model is opened and
// shown, and only then are the signals connected, so that the first filling cannot come back to
// the model as user input.
ConfigurationDialog::ConfigurationDialog(CSettingsStore& store, ISoundSystem& sound,
                                         ConfigurationDialogOptions options, QWidget* parent)
    : QDialog(parent), options_(std::move(options)) {
  setObjectName(QStringLiteral("configurationDialog"));
  setWindowTitle(options_.title);
  const bool hardware = options_.layout == ConfigurationLayout::kHardware;
  CConfigurationModel::Options modelOptions;
  modelOptions.hardwarePanel = hardware;
  modelOptions.serverFromCommandLine = options_.serverFromCommandLine;
  modelOptions.localAddresses = options_.localAddresses;
  modelOptions.resolve = options_.resolve;
  model_ = std::make_unique<CConfigurationModel>(store, sound, std::move(modelOptions));

  if (hardware) {
    // Maximised, with a caption but no system menu or close box.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    QFont big = font();
    big.setPixelSize(kHardwareFontPixels);
    setFont(big);
    setWindowState(Qt::WindowMaximized);
  }

  // Network.
  auto* network = new QGroupBox(QStringLiteral("Network"), this);
  address_ = new QComboBox(network);
  address_->setObjectName(QStringLiteral("clientAddress"));
  server_ = new QLineEdit(network);
  server_->setObjectName(QStringLiteral("serverAddress"));
  server_->setMaxLength(kServerAddressEditChars);
  // Room for about 24 average characters; the permitted length is set separately above.
  server_->setMinimumWidth(server_->fontMetrics().averageCharWidth() * 24);
  port_ = new QLineEdit(network);
  port_->setObjectName(QStringLiteral("serverPort"));
  port_->setMaxLength(kPortEditChars);
  port_->setValidator(NumberValidator(kPortEditChars, port_));
  port_->setMaximumWidth(port_->fontMetrics().averageCharWidth() * 9);
  domain_ = new QCheckBox(QStringLiteral("Use &Domain Authentication"), network);
  auto* networkGrid = new QGridLayout(network);
  networkGrid->addWidget(Buddy(QStringLiteral("Control Panel &IP Address"), address_, network), 0,
                         0);
  networkGrid->addWidget(address_, 0, 1, 1, 3);
  networkGrid->addWidget(Buddy(QStringLiteral("&Stavrel IP Address"), server_, network), 1, 0);
  networkGrid->addWidget(server_, 1, 1);
  networkGrid->addWidget(new QLabel(QStringLiteral(":"), network), 1, 2);
  networkGrid->addWidget(port_, 1, 3);
  networkGrid->addWidget(domain_, 2, 0, 1, 4);

  // Display.
  auto* display = new QGroupBox(QStringLiteral("Display"), this);
  scheme_ = new QComboBox(display);
  scheme_->setObjectName(QStringLiteral("graphicScheme"));
  for (const std::string& s : CConfigurationModel::Schemes()) scheme_->addItem(Text(s));
  style_ = new QComboBox(display);
  style_->setObjectName(QStringLiteral("selectorStyle"));
  for (const std::string& s : CConfigurationModel::Styles()) style_->addItem(Text(s));
  scaling_ = new QLineEdit(display);
  scaling_->setObjectName(QStringLiteral("selectorScaling"));
  scaling_->setMaxLength(kScalingEditChars);
  scaling_->setValidator(NumberValidator(kScalingEditChars, scaling_));
  scaling_->setMaximumWidth(scaling_->fontMetrics().averageCharWidth() * 7);
  fullScreen_ = new QCheckBox(
      hardware ? QStringLiteral("Ma&ximize Window") : QStringLiteral("&Full Screen Display"),
      display);
  alwaysOnTop_ = new QCheckBox(QStringLiteral("Always On &Top"), display);
  touchScreen_ = new QCheckBox(QStringLiteral("Touc&h Screen"), display);
  auto* displayGrid = new QGridLayout(display);
  displayGrid->addWidget(
      Buddy(hardware ? QStringLiteral("&Graphic Scheme") : QStringLiteral("&Graphics Scheme"),
            scheme_, display),
      0, 0);
  displayGrid->addWidget(scheme_, 0, 1, 1, 2);
  displayGrid->addWidget(Buddy(QStringLiteral("Selector St&yle"), style_, display), 1, 0);
  displayGrid->addWidget(style_, 1, 1, 1, 2);
  displayGrid->addWidget(Buddy(QStringLiteral("Selector Sc&aling"), scaling_, display), 2, 0);
  displayGrid->addWidget(scaling_, 2, 1);
  displayGrid->addWidget(new QLabel(QStringLiteral("%"), display), 2, 2);
  displayGrid->setColumnStretch(1, 1);
  auto* boxes = new QVBoxLayout;
  boxes->addWidget(fullScreen_);
  boxes->addWidget(alwaysOnTop_);
  boxes->addWidget(touchScreen_);
  displayGrid->addLayout(boxes, 0, 3, 3, 1);

  hsu9_ = new QCheckBox(QStringLiteral("Using HS&U-9"), this);
  // Both paths must be built before ShowModel() and Connect(), which use their widgets without
  // checking for null.
  QGroupBox* path1 = BuildPath(1);
  QGroupBox* path2 = BuildPath(2);

  ok_ = new QPushButton(QStringLiteral("OK"), this);
  ok_->setObjectName(QStringLiteral("ok"));
  ok_->setDefault(true);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancel_->setObjectName(QStringLiteral("cancel"));
  // Enter then stays with OK, the default button, even while Cancel has the focus.
  cancel_->setAutoDefault(false);

  auto* top = new QHBoxLayout;
  top->addWidget(network, 1);
  top->addWidget(display, 1);
  auto* audio = new QHBoxLayout;
  audio->addWidget(path1, 1);
  audio->addWidget(path2, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(hsu9_);
  buttons->addStretch();
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  auto* outer = new QVBoxLayout(this);
  outer->addLayout(top);
  outer->addLayout(audio);
  outer->addStretch();
  // Only this layout has a keyboard; elsewhere keyboard_ stays null and KeyboardVisible() is
  // false.
  if (hardware) {
    BuildKeyboard();
    outer->addWidget(keyboard_, 0, Qt::AlignHCenter);
  }
  outer->addLayout(buttons);

  // The hardware panel's own settings are not the operator's to change here.
  if (!model_->OptionBoxesVisible()) {
    fullScreen_->hide();
    alwaysOnTop_->hide();
    touchScreen_->hide();
    hsu9_->hide();
  }

  // Must come before the texts and lists are read from the model.
  model_->Open();
  // The edits are filled once; they keep what the operator types.
  server_->setText(Text(model_->ServerText()));
  port_->setText(Text(model_->PortText()));
  scaling_->setText(Text(model_->ScalingText()));
  ShowModel();
  Connect();
  if (options_.deviceChanges) {
    // The present count is the starting point, so the first tick refreshes only if the count has
    // moved since.
    deviceChanges_ = options_.deviceChanges();
    devicePoll_.setInterval(kDeviceChangePollMs);
    connect(&devicePoll_, &QTimer::timeout, this, [this] { PollDevices(); });
    devicePoll_.start();
  }
}

// Destroying the child widgets can move the focus, and the handler would then run on a dialog
// whose members are already gone. Without a keyboard the connection is empty and disconnecting it
// does nothing.
ConfigurationDialog::~ConfigurationDialog() {
  disconnect(focusConnection_);
}

// The login dialog's keyboard, typing into the focused edit.
void ConfigurationDialog::BuildKeyboard() {
  // The callback runs once for each key and records its button. The code and both texts are
  // captured by value, so a click does not depend on the key reference still being valid.
  keyboard_ = BuildOnScreenKeyboard(this, [this](const OnScreenKey& key, QPushButton* button) {
    keys_.emplace_back(key.id, button);
    const QString normal = OnScreenKeyText(key, false);
    const QString shifted = OnScreenKeyText(key, true);
    const int code = key.code;
    connect(button, &QPushButton::clicked, this,
            [this, code, normal, shifted] { OnKeyboardKey(code, normal, shifted); });
  });
  // Connected after keyboard_ is set, which lets OnFocusChanged() use it without a check. The
  // signal belongs to the application, so it also reports focus changes in other windows.
  focusConnection_ = connect(qApp, &QApplication::focusChanged, this,
                             [this](QWidget* /*old*/, QWidget* now) { OnFocusChanged(now); });
}

bool ConfigurationDialog::KeyboardVisible() const {
  // isHidden() tells what was asked of the keyboard itself; isVisible() would also be false
  // whenever the dialog is not on screen.
  return keyboard_ != nullptr && !keyboard_->isHidden();
}

// Returns null for an unknown id, and for every id when no keyboard was built.
QPushButton* ConfigurationDialog::KeyboardKey(int id) const {
  for (const auto& [keyId, button] : keys_) {
    if (keyId == id) return button;
  }
  return nullptr;
}

void ConfigurationDialog::OnFocusChanged(QWidget* now) {
  // Focus leaving the application keeps the target.
  if (now == nullptr) return;
  // The three edits become the typing target and bring up the keyboard. Any other widget of this
  // dialog clears the target and hides it.
  if (now == server_ || now == port_ || now == scaling_) {
    target_ = static_cast<QLineEdit*>(now);
  } else if (isAncestorOf(now)) {
    target_ = nullptr;
  } else {
    // The focus went to another window of the program, such as a message box; the target and the
    // keyboard stay as they are.
    return;
  }
  const bool show = target_ != nullptr;
  if (show == KeyboardVisible()) return;
  // With updates off, the new arrangement is painted in one go and not in visible steps.
  setUpdatesEnabled(false);
  keyboard_->setVisible(show);
  setUpdatesEnabled(true);
}

void ConfigurationDialog::OnKeyboardKey(int code, const QString& normal, const QString& shifted) {
  if (target_ == nullptr) return;
  // Gives the focus back to the edit in case the click on the key took it.
  target_->setFocus();
  if (code == kVkLeftShift || code == kVkRightShift) {
    // Shift latches: after Shift, "a" and "b" give "A" and "B" until Shift is pressed again. Both
    // shift keys work on the same state.
    shifted_ = !shifted_;
    int i = 0;
    for (const OnScreenKey& key : OnScreenKeys()) {
      // Buttons and keys are paired by position, so keys_ must have been filled in the order of
      // OnScreenKeys(), with one button for each key.
      keys_[static_cast<size_t>(i++)].second->setText(
          QString::fromLatin1(shifted_ ? key.shiftedLabel : key.label));
    }
    return;
  }
  if (code == kVkBackspace) {
    target_->backspace();
    return;
  }
  // insert() replaces a selection and respects the edit's validator and maximum length, so the
  // on-screen keys are held to the same limits as a real keyboard.
  target_->insert(shifted_ ? shifted : normal);
}

// Builds path 1 or 2 with the same controls but different captions. The '&' letters differ so that
// both groups can be reached: Alt+M goes to the first microphone list and Alt+R to the second.
QGroupBox* ConfigurationDialog::BuildPath(int n) {
  PathWidgets& w = Path(n);
  const bool first = n == 1;
  w.group = new QGroupBox(first ? QStringLiteral("Headset / Primary Audio Device")
                                : QStringLiteral("Speakerphone / Secondary Audio Device"),
                          this);
  w.override =
      new QCheckBox(first ? QStringLiteral("O&verride") : QStringLiteral("&Override"), w.group);
  w.integrated = new QLabel(first ? QStringLiteral("USING INTEGRATED HEADSET")
                                  : QStringLiteral("USING INTEGRATED SPEAKERPHONE"),
                            w.group);
  // One container holds the device controls, so ShowModel() can hide or show them together while
  // the override box and the label stay outside it.
  w.devices = new QWidget(w.group);
  w.microphone = new QComboBox(w.devices);
  w.connector = new QComboBox(w.devices);
  w.level = new QSlider(Qt::Horizontal, w.devices);
  w.level->setRange(0, kInputLevelMax);
  w.levelText = new QLabel(w.devices);
  // Wide enough for the longest text, so the slider does not change length as the level moves from
  // "9%" to "100%".
  w.levelText->setMinimumWidth(
      w.levelText->fontMetrics().horizontalAdvance(QStringLiteral("100%")));
  w.speaker = new QComboBox(w.devices);
  const QString suffix = first ? QStringLiteral("1") : QStringLiteral("2");
  w.microphone->setObjectName(QStringLiteral("microphone") + suffix);
  w.connector->setObjectName(QStringLiteral("connector") + suffix);
  w.level->setObjectName(QStringLiteral("level") + suffix);
  w.speaker->setObjectName(QStringLiteral("speaker") + suffix);
  w.override->setObjectName(QStringLiteral("override") + suffix);
  for (QComboBox* box : {w.microphone, w.connector, w.speaker}) {
    // A long device name must not widen the dialog; 18 characters are reserved whatever the
    // entries are.
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box->setMinimumContentsLength(18);
  }

  auto* grid = new QGridLayout(w.devices);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->addWidget(
      Buddy(first ? QStringLiteral("Select &Microphone") : QStringLiteral("Select Mic&rophone"),
            w.microphone, w.devices),
      0, 0);
  grid->addWidget(w.microphone, 0, 1, 1, 2);
  grid->addWidget(Buddy(first ? QStringLiteral("Select Microphone &Connector")
                              : QStringLiteral("Select Micro&phone Connector"),
                        w.connector, w.devices),
                  1, 0);
  grid->addWidget(w.connector, 1, 1, 1, 2);
  grid->addWidget(Buddy(first ? QStringLiteral("Set Microphone &Level")
                              : QStringLiteral("Set Micropho&ne Level"),
                        w.level, w.devices),
                  2, 0);
  grid->addWidget(w.level, 2, 1);
  grid->addWidget(w.levelText, 2, 2);
  grid->addWidget(Buddy(first ? QStringLiteral("Select &Earphone / Speaker")
                              : QStringLiteral("Select Spea&ker"),
                        w.speaker, w.devices),
                  3, 0);
  grid->addWidget(w.speaker, 3, 1, 1, 2);
  grid->setColumnStretch(1, 1);

  auto* column = new QVBoxLayout(w.group);
  column->addWidget(w.override);
  column->addWidget(w.integrated);
  column->addWidget(w.devices);
  column->addStretch();
  return w.group;
}

// activated and clicked are emitted for user actions only, so the changes ShowModel() makes to
// lists and boxes do not return here. The slider's valueChanged has no such limit, which is why
// ShowModel() blocks it.
void ConfigurationDialog::Connect() {
  connect(address_, &QComboBox::activated, this, [this](int i) {
    model_->ChooseAddress(i);
    ShowModel();
  });
  connect(scheme_, &QComboBox::activated, this, [this](int i) { model_->ChooseScheme(i); });
  connect(style_, &QComboBox::activated, this, [this](int i) { model_->ChooseStyle(i); });
  connect(domain_, &QCheckBox::clicked, this,
          [this](bool on) { model_->SetDomainAuthentication(on); });
  connect(fullScreen_, &QCheckBox::clicked, this, [this](bool on) { model_->SetFullScreen(on); });
  connect(alwaysOnTop_, &QCheckBox::clicked, this, [this](bool on) { model_->SetAlwaysOnTop(on); });
  connect(touchScreen_, &QCheckBox::clicked, this, [this](bool on) { model_->SetTouchScreen(on); });
  connect(hsu9_, &QCheckBox::clicked, this, [this](bool on) {
    model_->SetUsingHsu9(on);
    ShowModel();
  });
  // n is captured by value, so each handler keeps its own path number after the loop has ended.
  for (int n : {1, 2}) {
    PathWidgets& w = Path(n);
    connect(w.microphone, &QComboBox::activated, this, [this, n](int i) {
      model_->ChooseMicrophone(n, i);
      ShowModel();
    });
    connect(w.speaker, &QComboBox::activated, this, [this, n](int i) {
      model_->ChooseSpeaker(n, i);
      ShowModel();
    });
    connect(w.override, &QCheckBox::clicked, this, [this, n](bool on) {
      model_->SetOverride(n, on);
      ShowModel();
    });
    // Only the text beside the slider is updated. A full ShowModel() would rebuild the lists at
    // every step of a drag.
    connect(w.level, &QSlider::valueChanged, this, [this, n](int value) {
      model_->MoveLevel(n, value);
      Path(n).levelText->setText(Text(model_->LevelText(n)));
    });
  }
  connect(ok_, &QPushButton::clicked, this, [this] { accept(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
}

// Copies the model into the widgets and can be repeated at any time. The three edits have only
// their enabled state changed, never their text, so a redraw does not lose what was typed.
void ConfigurationDialog::ShowModel() {
  const CConfigurationModel& m = *model_;
  {
    const QSignalBlocker block(address_);
    address_->clear();
    for (const std::string& a : m.Addresses()) address_->addItem(Text(a));
    address_->setCurrentIndex(m.SelectedAddress());
    address_->setEnabled(m.AddressListEnabled());
  }
  server_->setEnabled(m.ServerFieldsEnabled());
  port_->setEnabled(m.ServerFieldsEnabled());
  domain_->setChecked(m.DomainAuthentication());
  scheme_->setCurrentIndex(m.SelectedScheme());
  style_->setCurrentIndex(m.SelectedStyle());
  fullScreen_->setChecked(m.FullScreen());
  alwaysOnTop_->setChecked(m.AlwaysOnTop());
  touchScreen_->setChecked(m.TouchScreen());
  hsu9_->setChecked(m.UsingHsu9());
  for (int n : {1, 2}) {
    PathWidgets& w = Path(n);
    const AudioPathControls& p = m.Path(n);
    Fill(w.microphone, p.microphones);
    Fill(w.speaker, p.speakers);
    w.connector->clear();
    {
      // Unblocked, setValue() would call MoveLevel() and feed the model's own value back to it as
      // a user's move.
      const QSignalBlocker block(w.level);
      w.level->setValue(p.level);
    }
    // The blocked slider does not update its text, so it is set here.
    w.levelText->setText(Text(m.LevelText(n)));
    w.override->setChecked(p.overrideChecked);
    w.override->setVisible(p.overrideVisible);
    w.integrated->setVisible(p.integratedLabelVisible);
    w.devices->setVisible(p.deviceControlsVisible);
  }
}

// Typed texts survive, since ShowModel() leaves them alone.
void ConfigurationDialog::RefreshDevices() {
  model_->RefreshDevices();
  ShowModel();
}

// Runs only when deviceChanges was supplied, as the timer is not started otherwise. Only a
// difference counts: going from 7 to 9 between two ticks causes one refresh, not two.
void ConfigurationDialog::PollDevices() {
  const uint64_t now = options_.deviceChanges();
  if (now == deviceChanges_) return;
  deviceChanges_ = now;
  RefreshDevices();
}

// The box belongs to the dialog's parent, so it outlives a dialog that is deleted after closing,
// and it deletes itself when closed. show() does not wait, so done() carries on while the warning
// is on screen.
void ConfigurationDialog::Warn(const std::string& text) {
  auto* box = new QMessageBox(QMessageBox::Warning, QString::fromLatin1(kWarningCaption),
                              Text(text), QMessageBox::Ok, parentWidget());
  box->setObjectName(QStringLiteral("configurationWarning"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->show();
  emit warned(Text(text));
}

// QDialog's accept() and reject() both come through here, so OK, Cancel and Escape share these
// steps. finishing_ makes a second call do nothing, and the timer is stopped first so that no
// refresh changes the model while it is closing.
void ConfigurationDialog::done(int result) {
  if (finishing_) return;
  finishing_ = true;
  devicePoll_.stop();
  if (result == QDialog::Accepted) {
    const std::string warning = model_->Ok(
        server_->text().toStdString(), port_->text().toStdString(), scaling_->text().toStdString());
    // A warning from Ok() does not keep the dialog open; it is shown and the dialog still closes
    // as accepted.
    if (!warning.empty()) Warn(warning);
  }
  // Runs after a cancel as well as after OK, and may add a second warning.
  const std::string closing = model_->Closing();
  if (!closing.empty()) Warn(closing);
  // Read before QDialog::done(), whose signals may lead a listener to ask for it.
  audioChanged_ = model_->AudioChanged();
  QDialog::done(result);
}

}  // namespace cp::ui
