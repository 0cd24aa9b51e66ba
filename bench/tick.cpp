// The cost of one tick of the notices feed: the answer parsed, the ids
// taken, the button title and the badge set, with feeds of 0, 100 and
// 10,000 items. Prints CPU time and allocations per tick; asserts nothing.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "fakes/fake_platform.h"
#include "shell/app_delegate.h"

namespace {
std::atomic<long long> allocations{0};
}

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

int main() {
  using namespace brevalo;
  for (int items : {0, 100, 10000}) {
    test::FakePlatform fake;
    AppDelegate app{fake.platform, test::testSettings()};
    app.applicationDidFinishLaunching();
    fake.loop.drain();
    app.endpoint =
        test::testSettings().serviceOrigin + "/api/desktop/customer-notifications?service=esya";
    Json feed = {{"notifications", Json::array()}};
    for (int i = 0; i < items; ++i)
      feed["notifications"].push_back({{"id", i}, {"title", "Sipariş hazır"}, {"body", "Masa 4"}});
    const HttpResponse answer{200, {}, feed.dump()};

    const int rounds = items >= 10000 ? 50 : 2000;
    long long allocated = 0;
    std::chrono::nanoseconds cpu{0};
    for (int r = 0; r < rounds; ++r) {
      app.pollNotifications();
      fake.loop.drain();  // the cookie store answers; the request goes out
      auto pending = fake.http.sent.back();
      const auto before = allocations.load();
      const auto start = std::clock();
      fake.http.answer(pending, answer);
      fake.loop.drain();  // the feed answer is handled
      cpu += std::chrono::nanoseconds(
          static_cast<long long>((std::clock() - start) * (1e9 / CLOCKS_PER_SEC)));
      allocated += allocations.load() - before;
      fake.http.sent.clear();
    }
    std::printf("feed of %5d items: %9.1f us CPU per tick, %8.1f allocations per tick\n", items,
                cpu.count() / 1000.0 / rounds, static_cast<double>(allocated) / rounds);
  }
  return 0;
}
