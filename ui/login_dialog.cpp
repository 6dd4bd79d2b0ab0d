#include "ui/login_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace cp::ui {

namespace {

constexpr int kIdName = 1038;
constexpr int kIdPassword = 1039;

constexpr std::array<OnScreenKey, kOnScreenKeyCount> kKeys = {{
    // Row 1.
    {2001, "`", "~", 0xC0},
    {2002, "1", "!", 0x31},
    {2003, "2", "@", 0x32},
    {2004, "3", "#", 0x33},
    {2005, "4", "$", 0x34},
    {2006, "5", "%", 0x35},
    {2007, "6", "^", 0x36},
    {2008, "7", "&&", 0x37},
    {2009, "8", "*", 0x38},
    {2010, "9", "(", 0x39},
    {2011, "0", ")", 0x30},
    {2012, "-", "_", 0xBD},
    {2013, "=", "+", 0xBB},
    {2051, "Bkspc", "Bkspc", kVkBackspace},
    // Row 2.
    {2014, "q", "Q", 0x51},
    {2015, "w", "W", 0x57},
    {2016, "e", "E", 0x45},
    {2017, "r", "R", 0x52},
    {2018, "t", "T", 0x54},
    {2019, "y", "Y", 0x59},
    {2020, "u", "U", 0x55},
    {2021, "i", "I", 0x49},
    {2022, "o", "O", 0x4F},
    {2023, "p", "P", 0x50},
    {2024, "[", "{", 0xDB},
    {2025, "]", "}", 0xDD},
    {2026, "\\", "|", 0xDC},
    // Row 3.
    {2027, "a", "A", 0x41},
    {2028, "s", "S", 0x53},
    {2029, "d", "D", 0x44},
    {2030, "f", "F", 0x46},
    {2031, "g", "G", 0x47},
    {2032, "h", "H", 0x48},
    {2033, "j", "J", 0x4A},
    {2034, "k", "K", 0x4B},
    {2035, "l", "L", 0x4C},
    {2036, ";", ":", 0xBA},
    {2037, "'", "\"", 0xDE},
    // Row 4.
    {2048, "Shift", "Shift", kVkLeftShift},
    {2038, "z", "Z", 0x5A},
    {2039, "x", "X", 0x58},
    {2040, "c", "C", 0x43},
    {2041, "v", "V", 0x56},
    {2042, "b", "B", 0x42},
    {2043, "n", "N", 0x4E},
    {2044, "m", "M", 0x4D},
    {2045, ",", "<", 0xBC},
    {2046, ".", ">", 0xBE},
    {2047, "/", "?", 0xBF},
    {2049, "Shift", "Shift", kVkRightShift},
    // Row 5.
    {2050, "Space", "Space", kVkSpace},
}};

// The first key of each keyboard row.
constexpr std::array<int, 5> kRowStarts = {2001, 2014, 2027, 2048, 2050};

bool IsShift(const OnScreenKey& key) {
  return key.code == kVkLeftShift || key.code == kVkRightShift;
}

}  // namespace

std::span<const OnScreenKey> OnScreenKeys() {
  return kKeys;
}

QString OnScreenKeyText(const OnScreenKey& key, bool shifted) {
  if (IsShift(key) || key.code == kVkBackspace) return {};
  if (key.code == kVkSpace) return QStringLiteral(" ");
  QString text = QString::fromLatin1(shifted ? key.shiftedLabel : key.label);
  text.replace(QStringLiteral("&&"), QStringLiteral("&"));
  return text;
}

QGroupBox* BuildOnScreenKeyboard(
    QWidget* parent, const std::function<void(const OnScreenKey&, QPushButton*)>& added) {
  auto* keyboard = new QGroupBox(QStringLiteral("Keyboard"), parent);
  keyboard->setObjectName(QStringLiteral("keyboard"));
  auto* rows = new QVBoxLayout(keyboard);
  QHBoxLayout* row = nullptr;
  const int keySize = parent->fontMetrics().height() * 2;
  for (const OnScreenKey& key : kKeys) {
    if (row == nullptr ||
        std::find(kRowStarts.begin(), kRowStarts.end(), key.id) != kRowStarts.end()) {
      row = new QHBoxLayout;
      row->setSpacing(4);
      rows->addLayout(row);
    }
    auto* button = new QPushButton(QString::fromLatin1(key.label), keyboard);
    button->setFocusPolicy(Qt::NoFocus);
    button->setAutoDefault(false);
    button->setMinimumSize(keySize, keySize);
    if (key.code == kVkSpace) button->setMinimumWidth(keySize * 8);
    if (IsShift(key) || key.code == kVkBackspace) button->setMinimumWidth(keySize * 2);
    row->addWidget(button);
    added(key, button);
  }
  keyboard->hide();
  return keyboard;
}

LoginDialog::LoginDialog(LoginLayout layout, QWidget* parent) : QDialog(parent), layout_(layout) {
  setWindowTitle(QString::fromLatin1(kTitle));
  if (layout == LoginLayout::kTouch) {
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    QFont big = font();
    big.setPixelSize(20);
    setFont(big);
  }

  name_ = new QLineEdit(this);
  name_->setObjectName(QStringLiteral("loginName"));
  name_->setMaxLength(kLoginFieldChars);
  password_ = new QLineEdit(this);
  password_->setObjectName(QStringLiteral("loginPassword"));
  password_->setMaxLength(kLoginFieldChars);
  password_->setEchoMode(QLineEdit::Password);
  login_ = new QPushButton(QStringLiteral("LOGIN"), this);
  login_->setDefault(true);
  configure_ = new QPushButton(QStringLiteral("Configure..."), this);
  automatic_ = new QCheckBox(QStringLiteral("Login Automatically"), this);
  status_ = new QLabel(this);
  status_->setWordWrap(true);
  status_->setAlignment(Qt::AlignCenter);
  status_->setMinimumHeight(status_->fontMetrics().height() * 2);

  auto* fields = new QGridLayout;
  // Each label names its field (for screen readers too) and its letter
  // (Alt+N, Alt+P) moves the focus there.
  auto* nameLabel = new QLabel(QStringLiteral("Login &Name:"), this);
  nameLabel->setBuddy(name_);
  auto* passwordLabel = new QLabel(QStringLiteral("Login &Password:"), this);
  passwordLabel->setBuddy(password_);
  fields->addWidget(nameLabel, 0, 0);
  fields->addWidget(name_, 0, 1);
  fields->addWidget(passwordLabel, 1, 0);
  fields->addWidget(password_, 1, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(automatic_);
  buttons->addStretch();
  buttons->addWidget(configure_);
  buttons->addWidget(login_);

  // The controls keep their place at the top centre when the dialog grows.
  auto* top = new QVBoxLayout;
  top->addLayout(fields);
  top->addLayout(buttons);
  top->addWidget(status_);
  auto* centred = new QHBoxLayout;
  centred->addStretch();
  centred->addLayout(top);
  centred->addStretch();
  auto* outer = new QVBoxLayout(this);
  outer->addLayout(centred);
  outer->addStretch();
  if (layout == LoginLayout::kTouch) {
    BuildKeyboard();
    outer->addWidget(keyboard_, 0, Qt::AlignHCenter | Qt::AlignBottom);
  }
  outer->setSizeConstraint(QLayout::SetMinimumSize);

  connect(login_, &QPushButton::clicked, this, [this] { emit loginRequested(); });
  connect(configure_, &QPushButton::clicked, this, [this] { OnConfigure(); });
  connect(automatic_, &QCheckBox::clicked, this,
          [this](bool on) { emit automaticLoginChanged(on); });
  focusConnection_ = connect(qApp, &QApplication::focusChanged, this,
                             [this](QWidget* /*old*/, QWidget* now) { OnFocusChanged(now); });
}

LoginDialog::~LoginDialog() {
  disconnect(focusConnection_);
}

void LoginDialog::BuildKeyboard() {
  keyboard_ = BuildOnScreenKeyboard(this, [this](const OnScreenKey& key, QPushButton* button) {
    keys_[key.id] = button;
    connect(button, &QPushButton::clicked, this, [this, &key] { OnKeyboardKey(key); });
  });
}

void LoginDialog::SetCredentials(const QString& loginName, const QString& password) {
  name_->setText(loginName.left(kLoginFieldChars));
  password_->setText(password.left(kLoginFieldChars));
}

QString LoginDialog::LoginName() const {
  return name_->text();
}
QString LoginDialog::Password() const {
  return password_->text();
}

void LoginDialog::SetFieldsEnabled(bool enabled) {
  name_->setEnabled(enabled);
  password_->setEnabled(enabled);
}

void LoginDialog::SetAutomaticLogin(bool on) {
  automatic_->setChecked(on);
}
bool LoginDialog::AutomaticLogin() const {
  return automatic_->isChecked();
}

void LoginDialog::SetStatus(const QString& text) {
  status_->setText(text);
}
QString LoginDialog::Status() const {
  return status_->text();
}

void LoginDialog::SetLoginEnabled(bool enabled) {
  login_->setEnabled(enabled);
}
bool LoginDialog::LoginEnabled() const {
  return login_->isEnabled();
}

bool LoginDialog::CheckLoginName() {
  if (!name_->text().isEmpty()) return true;
  SetStatus(QString::fromLatin1(kStatusNameRequired));
  name_->setFocus();
  return false;
}

void LoginDialog::ShowAttempt() {
  SetLoginEnabled(false);
  SetStatus(QString::fromLatin1(kStatusAttempting));
}

void LoginDialog::ShowFailure(const QString& errorText) {
  SetStatus(errorText);
  SetLoginEnabled(true);
}

void LoginDialog::OnConfigure() {
  emit configureRequested();
}

bool LoginDialog::KeyboardVisible() const {
  return keyboard_ != nullptr && !keyboard_->isHidden();
}

QPushButton* LoginDialog::KeyboardKey(int id) const {
  const auto it = keys_.find(id);
  return it == keys_.end() ? nullptr : it->second;
}

void LoginDialog::OnFocusChanged(QWidget* now) {
  // Focus leaving the application (nullptr) keeps the target.
  if (keyboard_ == nullptr || now == nullptr) return;
  if (now == name_) {
    target_ = kIdName;
  } else if (now == password_) {
    target_ = kIdPassword;
  } else {
    target_ = -1;
  }
  const bool show = target_ != -1;
  if (show == KeyboardVisible()) return;
  setUpdatesEnabled(false);
  keyboard_->setVisible(show);
  setUpdatesEnabled(true);
}

void LoginDialog::OnKeyboardKey(const OnScreenKey& key) {
  if (target_ == -1) return;
  QLineEdit* field = target_ == kIdName ? name_ : password_;
  field->setFocus();
  if (IsShift(key)) {
    shifted_ = !shifted_;
    Relabel();
    if (++shiftPresses_ >= kShiftPressesToExit) {
      shiftPresses_ = 0;
      reject();
    }
    return;
  }
  shiftPresses_ = 0;
  if (key.code == kVkBackspace) {
    field->backspace();
    return;
  }
  field->insert(OnScreenKeyText(key, shifted_));
}

void LoginDialog::Relabel() {
  for (const OnScreenKey& key : kKeys) {
    keys_[key.id]->setText(QString::fromLatin1(shifted_ ? key.shiftedLabel : key.label));
  }
}

}  // namespace cp::ui
