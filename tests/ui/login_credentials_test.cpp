// The login dialog stores what the operator typed only once the server has
// accepted it: a mistyped password leaves the stored login as it was.
#include <QLineEdit>
#include <QPushButton>

#include "tests/ui/windowed_panel_fixture.h"

namespace cp::ui {
namespace {

using LoginCredentialsTest = WindowedPanelTest;

TEST_F(LoginCredentialsTest, TypedCredentialsAreStoredOnlyAfterTheServerAcceptedThem) {
  settings_.ServerAt(sim_->TcpPort(), "nobody", "old");
  Start(false);
  ASSERT_TRUE(WaitUntil([&] { return panel_->Login() != nullptr; }));
  LoginDialog* dialog = panel_->Login();
  auto type = [&](const char* name, const char* password) {
    dialog->NameField()->setText(QString::fromUtf8(name));
    dialog->PasswordField()->setText(QString::fromUtf8(password));
    dialog->LoginButton()->click();
  };

  type("demo", "wrong");
  ASSERT_TRUE(WaitUntil([&] { return dialog->Status().contains(QStringLiteral("invalid")); }))
      << dialog->Status().toStdString();
  ASSERT_TRUE(dialog->LoginEnabled());
  EXPECT_EQ(settings_.Store().GetUserName(), "nobody");
  EXPECT_EQ(settings_.Store().GetPassword(), "old");

  type("demo", "demo");
  ASSERT_TRUE(WaitUntil([&] { return panel_->Panel() != nullptr; })) << SimEvents();
  EXPECT_EQ(settings_.Store().GetUserName(), "demo");
  EXPECT_EQ(settings_.Store().GetPassword(), "demo");
}

}  // namespace
}  // namespace cp::ui
