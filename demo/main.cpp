// brevalo-demo: a local HTTPS stand-in for the web service, for development
// and tests. See README.md.

#include <glib-unix.h>
#include <glib.h>
#include <glib/gstdio.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "cert.h"
#include "gobject_ptr.h"
#include "server.h"
#include "state.h"

// Runs the demo service as one process: parse() turns the command line into Options, and main()
// settles on a certificate, loads the state, starts the listeners, writes the port files and then
// sits in a GLib main loop until SIGTERM or SIGINT. The order matters: port files are written only
// after listening has worked, so they hold real port numbers even when port 0 was asked for. A
// failure before the loop prints a line to stderr and returns 1; a bad command line returns 2.
// Cleanup is left to destructors, which run on those early returns too.
template <>
struct brevalo::gtk::GDeleter<GMainLoop> {
  void operator()(GMainLoop* p) const { g_main_loop_unref(p); }
};

namespace {

using brevalo::gtk::adoptGUnique;
using brevalo::gtk::GOut;

constexpr const char* kUsage =
    "usage: brevalo-demo [--port N] [--cert FILE --key FILE | --cert-dir DIR]\n"
    "                    [--port-file FILE] [--state FILE] [--control-port-file FILE]\n"
    "  --port N         port on 127.0.0.1 (0, the default, picks a free one)\n"
    "  --cert, --key    PEM certificate and key to serve\n"
    "  --cert-dir DIR   use DIR/cert.pem and DIR/key.pem, made on first use\n"
    "                   (default: a temporary directory removed at exit)\n"
    "  --port-file FILE write the port there once listening\n"
    "  --state FILE     keep tokens, web sessions, account switches and push\n"
    "                   device bindings in FILE\n"
    "  --control-port-file FILE\n"
    "                   also answer the /_demo/ controls alone on a second\n"
    "                   port, written to FILE; it stays up while the service\n"
    "                   is made to be down\n";

struct Options {
  int port = 0;
  std::string cert;
  std::string key;
  std::string certDir;
  std::string portFile;
  std::string stateFile;
  std::string controlPortFile;
};

// Gives nullopt for --help just as for a bad argument; main() answers both with the usage text and
// exit code 2.
std::optional<Options> parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") return std::nullopt;
    // Every option past this point takes a value, so a last argument such as a bare "--port" is
    // refused before argv[++i] would reach the null pointer at argv[argc].
    if (i + 1 >= argc) return std::nullopt;
    const std::string value = argv[++i];
    if (arg == "--port") {
      char* end = nullptr;
      const long port = std::strtol(value.c_str(), &end, 10);
      // The whole text must be a number: "80x" stops at the x and "" converts nothing, so both are
      // refused, as is 65536.
      if (end == value.c_str() || *end != '\0' || port < 0 || port > 65535) return std::nullopt;
      options.port = static_cast<int>(port);
    } else if (arg == "--cert") {
      options.cert = value;
    } else if (arg == "--key") {
      options.key = value;
    } else if (arg == "--cert-dir") {
      options.certDir = value;
    } else if (arg == "--port-file") {
      options.portFile = value;
    } else if (arg == "--state") {
      options.stateFile = value;
    } else if (arg == "--control-port-file") {
      options.controlPortFile = value;
    } else {
      return std::nullopt;
    }
  }
  // --cert and --key only work as a pair, and the next check keeps that pair from being mixed with
  // --cert-dir.
  if (options.cert.empty() != options.key.empty()) return std::nullopt;
  if (!options.cert.empty() && !options.certDir.empty()) return std::nullopt;
  return options;
}

// A certificate directory made for this run only, removed at exit.
struct TemporaryDir {
  // Stays empty unless main() made the directory itself, so a directory given with --cert-dir is
  // left in place.
  std::string path;
  ~TemporaryDir() {
    if (path.empty()) return;
    // g_rmdir removes only an empty directory, so the files have to go first.
    g_remove((path + "/cert.pem").c_str());
    g_remove((path + "/key.pem").c_str());
    g_rmdir(path.c_str());
  }
};

gboolean onStopSignal(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  // Keeping the source installed leaves its id valid for the g_source_remove calls after the loop.
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse(argc, argv);
  if (!options) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // Without this, writing to a connection the client has already closed could end the whole
  // process.
  std::signal(SIGPIPE, SIG_IGN);

  TemporaryDir temporary;
  demo::CertificateFiles files{options->cert, options->key};
  std::string error;
  if (files.cert.empty()) {
    std::string dir = options->certDir;
    if (dir.empty()) {
      GOut<GError> failure;
      const auto made = adoptGUnique(g_dir_make_tmp("brevalo-demo-XXXXXX", failure.out()));
      if (!made) {
        std::fprintf(stderr, "demo: %s\n", failure->message);
        return 1;
      }
      dir = temporary.path = made.get();
    }
    if (!demo::ensureCertificate(dir, files, error)) {
      std::fprintf(stderr, "demo: %s\n", error.c_str());
      return 1;
    }
  }

  demo::State state(options->stateFile);
  if (!state.load(error)) {
    std::fprintf(stderr, "demo: cannot read state: %s\n", error.c_str());
    return 1;
  }
  auto loop = adoptGUnique(g_main_loop_new(nullptr, FALSE));
  demo::DemoServer server(state);
  if (!server.listen(files.cert, files.key, options->port, error)) {
    std::fprintf(stderr, "demo: cannot listen: %s\n", error.c_str());
    return 1;
  }
  if (!options->controlPortFile.empty() && !server.listenControl(0, error)) {
    std::fprintf(stderr, "demo: cannot listen for the controls: %s\n", error.c_str());
    return 1;
  }
  const std::pair<const std::string&, int> portFiles[] = {
      {options->portFile, server.port()}, {options->controlPortFile, server.controlPort()}};
  for (const auto& [file, port] : portFiles) {
    if (file.empty()) continue;
    GOut<GError> failure;
    const std::string text = std::to_string(port) + "\n";
    if (!g_file_set_contents(file.c_str(), text.c_str(), -1, failure.out())) {
      std::fprintf(stderr, "demo: cannot write %s: %s\n", file.c_str(), failure->message);
      return 1;
    }
  }
  std::printf("demo: listening on %s cert=%s\n", server.origin().c_str(), files.cert.c_str());
  // stdout is fully buffered when it is a pipe, so without the flush a waiting parent process
  // might not see the line while the loop runs.
  std::fflush(stdout);

  const guint term = g_unix_signal_add(SIGTERM, onStopSignal, loop.get());
  const guint interrupt = g_unix_signal_add(SIGINT, onStopSignal, loop.get());
  g_main_loop_run(loop.get());
  g_source_remove(term);
  g_source_remove(interrupt);
  return 0;
}
