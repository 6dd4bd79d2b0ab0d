// One QApplication for the window tests, drawing without a display. It is
// made before the first test and deleted after the last one, before the
// process's own static objects go away.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>

#include <memory>

namespace cp::test {

class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    app_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override { app_.reset(); }

 private:
  int argc_ = 1;
  char name_[9] = "ui_tests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};

inline ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

inline QApplication& QtApp() {
  return *static_cast<QApplication*>(QCoreApplication::instance());
}

}  // namespace cp::test
