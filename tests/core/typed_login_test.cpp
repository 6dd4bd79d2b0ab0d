// A login with what the operator typed: the dialog's logins use it, the
// store keeps the last login the server accepted, and the typed login is
// written there only once one succeeds.
#include <gtest/gtest.h>

#include "tests/core/simulator_core_fixture.h"

namespace cp {
namespace {

using TypedLoginTest = test::SimulatorCoreTest;

std::shared_ptr<const TypedCredentials> Typed(const char* name, const char* password) {
  auto typed = std::make_shared<TypedCredentials>();
  typed->name = name;
  typed->password = password;
  return typed;
}

TEST_F(TypedLoginTest, TypedCredentialsAreUsedByTheDialogAndStoredOnlyOnceAccepted) {
  settings.ServerAt(sim->TcpPort(), "nobody", "old");
  CoreParts parts;
  parts.store = &settings.Store();
  parts.sound = &sound;
  parts.automaticLogin = false;
  core = std::make_unique<CPanelCore>(parts);
  driver = std::make_unique<test::CoreDriver>(*core);
  core->Start();
  ASSERT_TRUE(driver->WaitFor<ev::LoginDialogOpened>()) << driver->Names();

  core->RequestLogin(Typed("demo", "wrong"));
  ASSERT_TRUE(driver->WaitForState(kSessionFailed)) << driver->Names();
  EXPECT_EQ(settings.Store().GetUserName(), "nobody");
  EXPECT_EQ(settings.Store().GetPassword(), "old");
  EXPECT_TRUE(WaitLogged("login rejected: 'demo'")) << sim->Events();

  // A later login of the same dialog (LOGIN again, the automatic timer)
  // still tries what was typed, not the stored login.
  core->RequestLogin();
  EXPECT_TRUE(WaitLogged("login rejected: 'demo'", 2)) << sim->Events();
  EXPECT_EQ(Logged("'nobody'"), 0) << sim->Events();
  EXPECT_EQ(settings.Store().GetPassword(), "old");

  core->RequestLogin(Typed("demo", "demo"));
  ASSERT_TRUE(driver->WaitFor<ev::PanelOpened>()) << driver->Names();
  EXPECT_EQ(settings.Store().GetUserName(), "demo");
  EXPECT_EQ(settings.Store().GetPassword(), "demo");
}

}  // namespace
}  // namespace cp
