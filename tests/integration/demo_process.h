#pragma once

// Starts the demo service as a child process for a test, on a port and with a
// state file that survive a restart, and stops it by pid.

#include <glib.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "main_loop_wait.h"

namespace brevalo::test {

class DemoProcess {
 public:
  // `binary` comes from BREVALO_DEMO; empty when the test runs without it.
  static std::string binary() {
    const char* path = std::getenv("BREVALO_DEMO");
    return path ? path : "";
  }

  explicit DemoProcess(std::filesystem::path dir) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
  }
  ~DemoProcess() { stop(); }

  // Starts the demo (on the port it had before, after a restart) and waits
  // until it listens. Returns false when it does not come up.
  bool start() {
    std::filesystem::remove(dir_ / "port");
    std::string port = port_ ? std::to_string(port_) : "0";
    std::string bin = binary();
    std::string certDir = (dir_ / "cert").string();
    std::string portFile = (dir_ / "port").string();
    std::string state = (dir_ / "state.json").string();
    const char* argv[] = {bin.c_str(),     "--port",      port.c_str(),     "--cert-dir",
                          certDir.c_str(), "--port-file", portFile.c_str(), "--state",
                          state.c_str(),   nullptr};
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD,
                       nullptr, nullptr, &pid_, &error)) {
      g_clear_error(&error);
      return false;
    }
    bool up =
        runMainLoopUntil([&] { return std::filesystem::exists(dir_ / "port") && readPort(); });
    return up;
  }

  void stop() {
    if (!pid_) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    g_spawn_close_pid(pid_);
    pid_ = 0;
  }

  int port() const { return port_; }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::string certificate() const { return (dir_ / "cert" / "cert.pem").string(); }

 private:
  bool readPort() {
    std::ifstream file(dir_ / "port");
    int port = 0;
    if (!(file >> port) || port <= 0) return false;
    port_ = port;
    return true;
  }

  std::filesystem::path dir_;
  GPid pid_ = 0;
  int port_ = 0;
};

}  // namespace brevalo::test
