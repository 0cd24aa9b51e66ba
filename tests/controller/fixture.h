/*
 * Builds a controller on a fresh fake platform for each test and leaves the launch to the test, so
 * that state can be set up first.
 */
#pragma once

#include <gtest/gtest.h>

#include "fakes/fake_platform.h"
#include "shell/app_delegate.h"

namespace brevalo::test {

// The controller on the fakes, launched or not.
class ControllerTest : public ::testing::Test {
 protected:
  // Declared before app, which is built on it and must be destroyed first.
  FakePlatform fake;
  AppDelegate app{fake.platform, testSettings()};

  void launch() {
    app.applicationDidFinishLaunching();
    fake.loop.drain();
  }
  static std::string origin() { return testSettings().serviceOrigin; }
  void saveSession(const std::string& key, const std::string& token = "tok-1",
                   const std::string& workspace = "") {
    app.saved[key] = {{"token", token},
                      {"workspace", workspace.empty() ? origin() + "/ws/" + key : workspace}};
  }
};

}  // namespace brevalo::test
