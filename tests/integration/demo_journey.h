#pragma once

// What the journeys against the demo service share: the demo started in a
// throw-away directory, the real HTTP client trusting its certificate, a real
// preferences file, and controllers made as new launches of the program
// would make them, with fake windows.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "demo_process.h"
#include "fakes/fake_platform.h"
#include "main_loop_wait.h"
#include "platform/gtk/glib_main_loop.h"
#include "platform/gtk/soup_http_client.h"
#include "platform/posix/json_preferences.h"
#include "platform/posix/system_clock.h"
#include "shell/app_delegate.h"

namespace brevalo::test {

// The real main loop for posted work; the tick is left to the test, so no
// timer outlives the controller that asked for it.
class ManualTickLoop : public MainLoop {
 public:
  void post(std::function<void()> work) override { real_.post(std::move(work)); }
  std::unique_ptr<RepeatingTimer> repeat(std::chrono::milliseconds,
                                         std::function<void()>) override {
    return std::make_unique<RepeatingTimer>();
  }

 private:
  gtk::GlibMainLoop real_;
};

class DemoJourney : public ::testing::Test {
 protected:
  // Starts the demo in a directory of its own named after `name`.
  void startDemo(const std::string& name) {
    root_ = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid()));
    std::filesystem::remove_all(root_);
    demo_ = std::make_unique<DemoProcess>(root_ / "demo");
    ASSERT_TRUE(demo_->start());
    settings_ = *Settings::fromOrigin(demo_->origin());
    settings_.extraCertificate = demo_->certificate();
    http_ = std::make_unique<gtk::SoupHttpClient>(settings_.extraCertificate);
    preferences_ = std::make_unique<JsonPreferences>(root_ / "config");
  }
  void TearDown() override {
    drainMainLoop();
    apps_.clear();
    fakes_.clear();
    demo_.reset();
    if (!root_.empty()) std::filesystem::remove_all(root_);
  }

  // A controller as a new launch of the program would make it.
  AppDelegate& newController(SecretStore& vault) {
    auto fake = std::make_unique<FakePlatform>();
    platforms_.push_back(std::make_unique<Platform>(Platform{loop_, clock_, log_, *preferences_,
                                                             vault, *http_, fake->ui, fake->desktop,
                                                             fake->notifications, fake->push}));
    apps_.push_back(std::make_unique<AppDelegate>(*platforms_.back(), settings_));
    fakes_.push_back(std::move(fake));
    return *apps_.back();
  }
  FakePlatform& fake() { return *fakes_.back(); }

  // Runs the real main loop and the fakes' queue until `done` holds.
  bool waitFor(const std::function<bool()>& done) {
    return runMainLoopUntil([&] {
      for (auto& f : fakes_) f->loop.drain();
      return done();
    });
  }

  // One request to the demo, answered.
  std::optional<HttpResponse> call(const std::string& method, const std::string& path,
                                   const std::string& body, Headers headers) {
    HttpRequest request;
    request.method = method;
    request.url = demo_->origin() + path;
    request.headers = std::move(headers);
    if (!body.empty()) request.body = body;
    std::optional<HttpResponse> answer;
    bool done = false;
    http_->send(request, [&](std::optional<HttpResponse> r) {
      answer = std::move(r);
      done = true;
    });
    // The client completes every request (an answer or none, after its own
    // timeout); never completing is a fault of the client under test.
    if (!runMainLoopUntil([&] { return done; }))
      ADD_FAILURE() << method << " " << path << ": the HTTP client never completed the request";
    return answer;
  }
  // The demo's control API. Every control answers 200 with a JSON object; no
  // answer, another status or another body fails the test, so a check that
  // reads nothing from a control API that is down cannot pass ("0 requests").
  Json control(const std::string& method, const std::string& path, const Json& body = nullptr) {
    auto answer = call(method, "/_demo/" + path, body.is_null() ? "" : body.dump(),
                       {{"Content-Type", "application/json"}});
    const std::string what = "the demo's control " + method + " /_demo/" + path;
    if (!answer) {
      ADD_FAILURE() << what << ": no answer";
      return Json();
    }
    Json json = answer->body ? Json::parse(*answer->body, nullptr, false) : Json();
    if (answer->status != 200 || !json.is_object()) {
      ADD_FAILURE() << what << ": status " << answer->status << ", body "
                    << answer->body.value_or("(none)").substr(0, 200);
      return Json();
    }
    return json;
  }
  // The requests the service received for `path`, with `token` when one is given.
  int requestsTo(const std::string& path, const std::string& token = "") {
    int n = 0;
    const auto log = control("GET", "requests");
    if (!log.contains("requests") || !log["requests"].is_array()) {
      ADD_FAILURE() << "the demo's request log holds no list of requests: " << log.dump();
      return -1;
    }
    for (const auto& r : log["requests"]) {
      if (r["path"] == path &&
          (token.empty() || r["headers"].value("authorization", "") == "Bearer " + token))
        ++n;
    }
    return n;
  }
  // The web session cookie an answer of the service sets.
  static std::string webSessionOf(const std::optional<HttpResponse>& answer) {
    if (answer) {
      for (const auto& [name, value] : answer->headers) {
        if (g_ascii_strcasecmp(name.c_str(), "Set-Cookie") != 0 ||
            !value.starts_with("brevalo_session="))
          continue;
        auto end = value.find(';');
        return value.substr(16, end - 16);
      }
    }
    ADD_FAILURE() << "no web session cookie";
    return "";
  }
  // Signs the customer in on the service's page for `service`.
  std::string customerWebSignIn(const std::string& service) {
    auto answer = call("POST", "/musteri-giris?service=" + service + "&app=ios",
                       "email=musteri%40ornek.com&password=demo1234",
                       {{"Content-Type", "application/x-www-form-urlencoded"}});
    EXPECT_TRUE(answer && answer->status == 302);
    return webSessionOf(answer);
  }

  std::filesystem::path root_;
  std::unique_ptr<DemoProcess> demo_;
  Settings settings_;
  ManualTickLoop loop_;
  SystemClock clock_;
  FakeLog log_;
  std::unique_ptr<gtk::SoupHttpClient> http_;
  std::unique_ptr<JsonPreferences> preferences_;
  std::vector<std::unique_ptr<FakePlatform>> fakes_;
  std::vector<std::unique_ptr<Platform>> platforms_;
  std::vector<std::unique_ptr<AppDelegate>> apps_;
};

}  // namespace brevalo::test
