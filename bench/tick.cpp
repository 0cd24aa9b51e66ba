// The cost of one tick of the notices feed on an unchanged feed of 0, 100
// and 10,000 items: the tick itself (delivered snapshot, push binding check,
// the feed request) and the answer (parsed, ids taken, button title, badge,
// status item and the count's diagnostic record). Prints CPU time and
// allocations per tick, for the whole tick and for the answer alone;
// asserts nothing about them.
//
// usage: bench_tick [--short]
// --short runs a few rounds only: a check that the benchmark still runs and
// prints its figures (CTest runs it so), not a measurement. A tick that
// sends no feed request is an error (exit status 1): then there is nothing
// to measure.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>
#include <string_view>

#include "fakes/fake_platform.h"
#include "shell/app_delegate.h"

namespace {
std::atomic<long long> allocations{0};

std::chrono::nanoseconds cpuNow() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// CPU time and allocations summed over the rounds.
struct Cost {
  std::chrono::nanoseconds cpu{0};
  long long allocated = 0;
  void print(const char* what, int rounds) const {
    std::printf("  %-6s %9.1f us CPU per tick, %9.1f allocations per tick\n", what,
                cpu.count() / 1000.0 / rounds, static_cast<double>(allocated) / rounds);
  }
};

// Adds the cost of `work` to `cost`.
template <typename Work>
void measure(Cost& cost, Work&& work) {
  const auto before = allocations.load();
  const auto start = cpuNow();
  work();
  cost.cpu += cpuNow() - start;
  cost.allocated += allocations.load() - before;
}

}  // namespace

// Counting replacements of the global allocation functions; GCC cannot see
// that they pair up and warns about free() on memory from operator new.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  ++allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {
// Answers the feed request the tick just sent; false when it sent none.
bool answerFeed(brevalo::test::FakePlatform& fake, const brevalo::HttpResponse& answer) {
  if (fake.http.sent.empty()) return false;
  fake.http.answer(fake.http.sent.back(), answer);
  fake.loop.drain();
  fake.http.sent.clear();
  return true;
}
}  // namespace

int main(int argc, char** argv) {
  using namespace brevalo;
  const bool quick = argc > 1 && std::string_view(argv[1]) == "--short";
  for (int items : {0, 100, 10000}) {
    test::FakePlatform fake;
    AppDelegate app{fake.platform, test::testSettings()};
    app.applicationDidFinishLaunching();
    fake.loop.drain();
    // The feed of the service shown: a tick polls the endpoint only while it
    // belongs to the current service.
    app.service = "esya";
    app.endpointService = "esya";
    app.endpoint =
        test::testSettings().serviceOrigin + "/api/desktop/customer-notifications?service=esya";
    Json feed = {{"notifications", Json::array()}};
    for (int i = 0; i < items; ++i)
      feed["notifications"].push_back({{"id", i}, {"title", "Sipariş hazır"}, {"body", "Masa 4"}});
    const HttpResponse answer{200, {}, feed.dump()};

    // The first answers change what is shown; the rounds measured see the
    // same feed again.
    for (int r = 0; r < 3; ++r) {
      app.pollNotifications();
      fake.loop.drain();
      if (!answerFeed(fake, answer)) {
        std::fprintf(stderr, "bench_tick: the tick sent no feed request\n");
        return 1;
      }
    }

    const int rounds = quick ? 3 : items >= 10000 ? 50 : 2000;
    bool sent = true;
    Cost tick, answered;
    for (int r = 0; r < rounds; ++r) {
      measure(tick, [&] {
        app.pollNotifications();
        fake.loop.drain();  // the snapshot is taken, the cookie store answers, the request goes out
        measure(answered, [&] {
          sent = answerFeed(fake, answer) && sent;  // the feed answer is handled
        });
      });
    }
    if (!sent) {
      std::fprintf(stderr, "bench_tick: a measured tick sent no feed request\n");
      return 1;
    }
    std::printf("unchanged feed of %5d items:\n", items);
    tick.print("tick", rounds);
    answered.print("answer", rounds);
  }
  return 0;
}
