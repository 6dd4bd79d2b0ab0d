// LoginDialog: the login window in its desktop and touch-screen layouts. It
// shows what it is given (status text, credentials, whether LOGIN may be
// pressed) and reports what the operator does through its signals; the
// login itself is driven from outside. The touch layout carries its own
// on-screen keyboard, which types into the focused name or password field.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <map>
#include <span>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace cp::ui {

enum class LoginLayout {
  kDesktop,  // captioned dialog
  kTouch,    // no caption, larger font, on-screen keyboard
};

// One key of the on-screen keyboard: its control id, its label normal and
// shifted ("&&" shows a single ampersand) and its virtual-key code.
struct OnScreenKey {
  int id;
  const char* label;
  const char* shiftedLabel;
  int code;
};

inline constexpr int kOnScreenKeyCount = 51;
inline constexpr int kVkLeftShift = 0xA0;
inline constexpr int kVkRightShift = 0xA1;
inline constexpr int kVkSpace = 0x20;
inline constexpr int kVkBackspace = 0x08;
// Consecutive Shift presses that close the dialog.
inline constexpr int kShiftPressesToExit = 10;
inline constexpr int kLoginFieldChars = 20;

// The 51 keys in a US layout, in keyboard rows.
std::span<const OnScreenKey> OnScreenKeys();
// The text a key types (empty for Shift and Backspace).
QString OnScreenKeyText(const OnScreenKey& key, bool shifted);
// The keys in their rows in a hidden "Keyboard" group box of `parent`; no key
// takes the focus, so the field keeps it while typing. `added` gets each key
// with its button, to keep and connect it.
QGroupBox* BuildOnScreenKeyboard(
    QWidget* parent, const std::function<void(const OnScreenKey&, QPushButton*)>& added);

class LoginDialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr const char* kTitle = "Control Panel Login";
  static constexpr const char* kStatusNameRequired = "Login Name required.";
  static constexpr const char* kStatusAttempting = "Attempting to connect to Stavrel...";

  explicit LoginDialog(LoginLayout layout, QWidget* parent = nullptr);
  ~LoginDialog() override;

  LoginLayout Layout() const { return layout_; }

  // --- What the dialog shows -------------------------------------------------
  void SetCredentials(const QString& loginName, const QString& password);
  QString LoginName() const;
  QString Password() const;
  // Both fields; disabled when the credentials are given from outside.
  void SetFieldsEnabled(bool enabled);
  void SetAutomaticLogin(bool on);
  bool AutomaticLogin() const;
  void SetStatus(const QString& text);
  QString Status() const;
  void SetLoginEnabled(bool enabled);
  bool LoginEnabled() const;

  // --- Steps of a login attempt --------------------------------------------
  // False with "Login Name required." and the focus on the name field when
  // the name is empty.
  bool CheckLoginName();
  // LOGIN disabled, "Attempting to connect to Stavrel...".
  void ShowAttempt();
  // The session's error text; LOGIN enabled again.
  void ShowFailure(const QString& errorText);

  // --- On-screen keyboard (touch layout) ------------------------------------
  bool KeyboardVisible() const;
  bool Shifted() const { return shifted_; }
  int ShiftPresses() const { return shiftPresses_; }
  // The field keys type into: 1038 name, 1039 password, -1 none.
  int KeyboardTarget() const { return target_; }
  QPushButton* KeyboardKey(int id) const;
  QLineEdit* NameField() const { return name_; }
  QLineEdit* PasswordField() const { return password_; }
  QPushButton* LoginButton() const { return login_; }
  QPushButton* ConfigureButton() const { return configure_; }
  QCheckBox* AutomaticLoginBox() const { return automatic_; }

 signals:
  // LOGIN was pressed; the owner requests a login.
  void loginRequested();
  // "Login Automatically" changed by the operator.
  void automaticLoginChanged(bool on);
  // "Configure..." was pressed.
  void configureRequested();

 private:
  void BuildKeyboard();
  void OnFocusChanged(QWidget* now);
  void OnKeyboardKey(const OnScreenKey& key);
  void OnConfigure();
  void Relabel();

  LoginLayout layout_;
  QLineEdit* name_ = nullptr;
  QLineEdit* password_ = nullptr;
  QPushButton* login_ = nullptr;
  QPushButton* configure_ = nullptr;
  QCheckBox* automatic_ = nullptr;
  QLabel* status_ = nullptr;
  QGroupBox* keyboard_ = nullptr;
  std::map<int, QPushButton*> keys_;
  bool shifted_ = false;
  int target_ = -1;
  int shiftPresses_ = 0;
  // The application's focus signal; dropped before the widgets go, since
  // their destruction moves the focus.
  QMetaObject::Connection focusConnection_;
};

}  // namespace cp::ui
