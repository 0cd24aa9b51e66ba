// Whether the web views draw through GL compositing: only where GL is not
// drawn by the CPU. Needs no display.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/gtk/web_context.h"

namespace brevalo::gtk {
namespace {

namespace fs = std::filesystem;

struct Case {
  const char* what;
  std::map<std::string, std::string> environment;
  // The entries of the dri directory; "missing" leaves it out altogether.
  std::vector<std::string> nodes;
  bool software;
};

TEST(RenderPolicy, SoftwareRenderingIsToldByRenderNodesAndMesaVariables) {
  const Case cases[] = {
      {"a GPU's render node", {}, {"card0", "renderD128"}, false},
      {"two GPUs", {}, {"card0", "card1", "renderD128", "renderD129"}, false},
      {"no /dev/dri (no kernel GPU driver, a container)", {}, {"missing"}, true},
      {"a display controller without a render node", {}, {"card0"}, true},
      {"an empty /dev/dri", {}, {}, true},
      {"Mesa told to draw in software", {{"LIBGL_ALWAYS_SOFTWARE", "1"}}, {"renderD128"}, true},
      {"LIBGL_ALWAYS_SOFTWARE=true", {{"LIBGL_ALWAYS_SOFTWARE", "true"}}, {"renderD128"}, true},
      {"LIBGL_ALWAYS_SOFTWARE=0", {{"LIBGL_ALWAYS_SOFTWARE", "0"}}, {"renderD128"}, false},
      {"LIBGL_ALWAYS_SOFTWARE empty", {{"LIBGL_ALWAYS_SOFTWARE", ""}}, {"renderD128"}, false},
      {"llvmpipe chosen", {{"GALLIUM_DRIVER", "llvmpipe"}}, {"renderD128"}, true},
      {"softpipe chosen", {{"GALLIUM_DRIVER", "softpipe"}}, {"renderD128"}, true},
      {"a hardware Gallium driver chosen", {{"GALLIUM_DRIVER", "radeonsi"}}, {"renderD128"}, false},
  };
  fs::path root = fs::temp_directory_path() / ("brevalo-dri-" + std::to_string(getpid()));
  for (const auto& c : cases) {
    fs::remove_all(root);
    fs::create_directories(root);
    fs::path dri = root / "dri";
    if (c.nodes != std::vector<std::string>{"missing"}) {
      fs::create_directory(dri);
      for (const auto& node : c.nodes) std::ofstream(dri / node) << "";
    }
    auto getenv = [&c](const char* name) -> const char* {
      auto found = c.environment.find(name);
      return found == c.environment.end() ? nullptr : found->second.c_str();
    };
    EXPECT_EQ(WebContext::rendersInSoftware(getenv, dri.string()), c.software) << c.what;
  }
  // A dri directory that cannot be listed says nothing: the engine's own
  // choice stays (root may list anything, so only as another user).
  if (geteuid() != 0) {
    fs::path dri = root / "dri";
    fs::remove_all(dri);
    fs::create_directory(dri);
    chmod(dri.c_str(), 0);
    EXPECT_FALSE(WebContext::rendersInSoftware([](const char*) { return nullptr; }, dri.string()));
    chmod(dri.c_str(), 0700);
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace brevalo::gtk
