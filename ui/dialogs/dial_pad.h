// The dial pad: the digits to dial through a telephone-type selector. A
// thin view over CDialPadModel (the first key replaces the digits it opens
// with, the 49-character field). Layout 613 is the small pad, 628 the
// full-screen pad with a "<<" key, shown maximised (or on the screen a
// hardware panel model gives it).
//
// Keyboard: the digits, "*" and "#" type as their keys do, Backspace is
// "<<", Return dials, Escape closes. "Dial" hands the digits over and ends
// the pad; the operator's closing of it is reported too. Neither runs a
// loop of its own.
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

#include <optional>
#include <string>

#include "core/dial_pad_model.h"

namespace cp::ui {

class DialPad : public QDialog {
  Q_OBJECT

 public:
  DialPad(const QString& title, int layout, const std::string& digits, QWidget* parent);

  // Shows the pad: the small pad as it is, the full-screen pad maximised,
  // or on `screen` when a hardware panel model gives one.
  void Present(const std::optional<ScreenRect>& screen);
  // Closed by the panel (the pad's key again, logout): nothing is reported.
  void CloseQuietly();
  // Dialled or closed: the panel no longer counts it as open.
  bool Ended() const { return ended_; }

  int Layout() const { return layout_; }
  QString Digits() const { return QString::fromStdString(model_.Digits()); }
  QLineEdit* Field() const { return field_; }
  // The key labelled `label` ("1" ... "9", "0", "*", "#", "Dial", "<<");
  // null when this layout has none.
  QPushButton* Key(const QString& label) const;

 signals:
  // "Dial" (or Return) with the digits shown.
  void dialled(const QString& digits);
  // The operator closed the pad (close box, Escape).
  void closedByOperator();
  // The field lost the focus (the operator went to the panel, for one):
  // what it shows is the panel's digit string from now on.
  void digitsKept(const QString& digits);

 public slots:
  void reject() override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // A key of the keyboard as a pad key would take it; false when it is none.
  bool TakeKey(QKeyEvent* event);
  void PressKey(char key);
  void Back();
  void Dial();
  void ShowDigits();

  CDialPadModel model_;
  int layout_;
  QLineEdit* field_ = nullptr;
  bool ended_ = false;
};

}  // namespace cp::ui
