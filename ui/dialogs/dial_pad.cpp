#include "ui/dialogs/dial_pad.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace cp::ui {
namespace {

constexpr int kKeysPerRow = 3;
// The full-screen pad is worked with a finger.
constexpr int kLargeKeyPointSize = 26;
constexpr int kLargeKeyHeight = 72;
constexpr int kSmallKeyWidth = 48;

}  // namespace

DialPad::DialPad(const QString& title, int layout, const std::string& digits, QWidget* parent)
    : QDialog(parent), model_(digits), layout_(layout) {
  setWindowTitle(title);
  setModal(false);
  const bool large = layout == kDialPadFullScreenLayout;

  field_ = new QLineEdit(this);
  field_->setMaxLength(static_cast<int>(kDialDigitsMax));
  field_->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9*#]*")), field_));
  field_->setAlignment(Qt::AlignRight);
  field_->installEventFilter(this);
  // Pasted or otherwise edited text becomes the digits as the model keeps them.
  connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
    model_.Edited(text.toStdString());
    ShowDigits();
  });

  QFont keyFont = font();
  if (large) keyFont.setPointSize(kLargeKeyPointSize);
  auto makeKey = [&](const QString& label) {
    auto* key = new QPushButton(label, this);
    key->setObjectName(label);
    key->setFont(keyFont);
    // The field keeps the keyboard; Return is the pad's, not a focused key's.
    key->setFocusPolicy(Qt::NoFocus);
    key->setAutoDefault(false);
    key->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    if (large) {
      key->setMinimumHeight(kLargeKeyHeight);
    } else {
      key->setMinimumWidth(kSmallKeyWidth);
    }
    return key;
  };

  auto* top = new QHBoxLayout;
  QFont fieldFont = field_->font();
  if (large) fieldFont.setPointSize(kLargeKeyPointSize);
  field_->setFont(fieldFont);
  top->addWidget(field_, 1);
  if (large) {
    QPushButton* back = makeKey(QStringLiteral("<<"));
    back->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    connect(back, &QPushButton::clicked, this, [this] { Back(); });
    top->addWidget(back);
  }

  auto* grid = new QGridLayout;
  const std::string keys = kDialPadKeys;
  for (size_t i = 0; i < keys.size(); ++i) {
    const char c = keys[i];
    QPushButton* key = makeKey(QString(QChar(c)));
    connect(key, &QPushButton::clicked, this, [this, c] { PressKey(c); });
    grid->addWidget(key, static_cast<int>(i) / kKeysPerRow, static_cast<int>(i) % kKeysPerRow);
  }

  QPushButton* dial = makeKey(QStringLiteral("Dial"));
  dial->setDefault(true);
  connect(dial, &QPushButton::clicked, this, [this] { Dial(); });

  auto* column = new QVBoxLayout(this);
  column->addLayout(top);
  column->addLayout(grid, 1);
  column->addWidget(dial);

  ShowDigits();
  field_->selectAll();  // what a first key replaces
}

QPushButton* DialPad::Key(const QString& label) const {
  return findChild<QPushButton*>(label, Qt::FindDirectChildrenOnly);
}

void DialPad::Present(const std::optional<ScreenRect>& screen) {
  if (layout_ != kDialPadFullScreenLayout) {
    show();
  } else if (screen) {
    setGeometry(screen->x, screen->y, screen->width, screen->height);
    show();
  } else {
    showMaximized();
  }
  raise();
  activateWindow();
  field_->setFocus();
}

void DialPad::CloseQuietly() {
  ended_ = true;
  hide();
  deleteLater();
}

void DialPad::reject() {
  if (ended_) return;
  ended_ = true;
  QDialog::reject();
  emit closedByOperator();
  deleteLater();
}

void DialPad::Dial() {
  if (ended_) return;
  ended_ = true;
  accept();
  emit dialled(Digits());
  deleteLater();
}

void DialPad::PressKey(char key) {
  model_.PressKey(key);
  ShowDigits();
}

void DialPad::Back() {
  model_.Back();
  ShowDigits();
}

void DialPad::ShowDigits() {
  const QString digits = Digits();
  if (field_->text() != digits) field_->setText(digits);
  field_->deselect();
  field_->setCursorPosition(static_cast<int>(digits.size()));
}

bool DialPad::TakeKey(QKeyEvent* event) {
  if ((event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) != 0) {
    return false;
  }
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      Dial();
      return true;
    case Qt::Key_Backspace:
      Back();
      return true;
    default:
      break;
  }
  const QString text = event->text();
  if (text.size() != 1 || text[0].unicode() > 0x7F) return false;
  const char c = static_cast<char>(text[0].unicode());
  if (!IsDialPadKey(c)) return false;
  PressKey(c);
  return true;
}

void DialPad::keyPressEvent(QKeyEvent* event) {
  if (TakeKey(event)) return;
  QDialog::keyPressEvent(event);  // Escape closes
}

bool DialPad::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_ && event->type() == QEvent::KeyPress &&
      TakeKey(static_cast<QKeyEvent*>(event))) {
    return true;
  }
  if (watched == field_ && event->type() == QEvent::FocusOut && !ended_) emit digitsKept(Digits());
  return QDialog::eventFilter(watched, event);
}

}  // namespace cp::ui
