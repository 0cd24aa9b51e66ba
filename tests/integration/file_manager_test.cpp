// Showing a saved file: the file manager on a private session bus, or the
// folder opened by the default handler for folders when none answers.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "default_web_events.h"
#include "fake_notification_server.h"
#include "main_loop_wait.h"
#include "platform/gtk/gtk_desktop.h"

namespace brevalo::test {
namespace {

namespace fs = std::filesystem;

inline constexpr char kFileManagerName[] = "org.freedesktop.FileManager1";
inline constexpr char kFileManagerPath[] = "/org/freedesktop/FileManager1";

// A file manager owning org.freedesktop.FileManager1 through a connection
// of its own; it records ShowItems calls and, when told to, refuses them.
class FakeFileManager {
 public:
  struct Call {
    std::vector<std::string> uris;
    std::string startupId;
  };

  // Starts in the same order as FakeNotificationServer: connection, object, then name. Flag 4
  // makes the request fail at once when the name is taken, so a test must check owned() before
  // relying on this fake.
  FakeFileManager() : connection_(privateSessionConnection()) {
    if (!connection_) return;
    static constexpr char kXml[] =
        "<node><interface name='org.freedesktop.FileManager1'>"
        "<method name='ShowItems'><arg type='as'/><arg type='s'/></method>"
        "<method name='ShowFolders'><arg type='as'/><arg type='s'/></method>"
        "</interface></node>";
    node_.reset(g_dbus_node_info_new_for_xml(kXml, nullptr));
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
          static_cast<FakeFileManager*>(self)->handle(method, parameters, invocation);
        },
        nullptr,
        nullptr,
        {}};
    // Calls are delivered through the main context, so handle runs only while the test runs its
    // main loop.
    registration_ = g_dbus_connection_register_object(
        connection_.get(), kFileManagerPath, node_->interfaces[0], &vtable, this, nullptr, nullptr);
    auto reply = callNow(connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "RequestName",
                         g_variant_new("(su)", kFileManagerName, 4u), "(u)");
    guint32 result = 0;
    if (reply) g_variant_get(reply.get(), "(u)", &result);
    owned_ = result == 1;
  }

  // Giving up the name here lets a later test or case start with no file manager on the bus.
  ~FakeFileManager() {
    if (!connection_) return;
    if (owned_)
      callNow(connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
              "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", kFileManagerName), "(u)");
    if (registration_) g_dbus_connection_unregister_object(connection_.get(), registration_);
    g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
  }
  FakeFileManager(const FakeFileManager&) = delete;
  FakeFileManager& operator=(const FakeFileManager&) = delete;

  bool owned() const { return owned_; }
  // Read as each call is handled, so it has to be set before the main loop runs after
  // showInFolder.
  bool refuse = false;
  std::vector<Call> calls;  // ShowItems calls, refused ones included

 private:
  // Answers both declared methods but records only ShowItems. The call is stored before the
  // refusal is decided, so a test can tell a refused call from one that never came.
  void handle(const char* method, GVariant* parameters, GDBusMethodInvocation* invocation) {
    if (std::string(method) == "ShowItems") {
      Call call;
      GVariantIter* uris = nullptr;
      const char* startup = nullptr;
      // The iterator is newly allocated and freed below. The startup id is borrowed from
      // `parameters` and copied into the call.
      g_variant_get(parameters, "(as&s)", &uris, &startup);
      const char* uri = nullptr;
      while (g_variant_iter_loop(uris, "&s", &uri)) call.uris.emplace_back(uri);
      g_variant_iter_free(uris);
      call.startupId = startup;
      calls.push_back(std::move(call));
    }
    if (refuse)
      return g_dbus_method_invocation_return_dbus_error(
          invocation, "org.freedesktop.DBus.Error.Failed", "cannot show");
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  gtk::GRef<GDBusConnection> connection_;
  gtk::GUnique<GDBusNodeInfo> node_;
  guint registration_ = 0;
  bool owned_ = false;
};

// The private home of with_notifications.sh, with a folder holding a saved
// file and a default handler for folders that writes down what it was
// asked to open.
class FileManagerOnBus : public ::testing::Test {
 protected:
  // The variables are checked before anything is written, because the steps below replace
  // mimeapps.list in the configuration folder and would change the default folder handler of a
  // real session.
  void SetUp() override {
    if (!g_getenv("BREVALO_NOTIFICATION_SERVER") || !g_getenv("XDG_DATA_HOME") ||
        !g_getenv("XDG_CONFIG_HOME"))
      GTEST_SKIP() << "needs the private session of with_notifications.sh";
    root = gtk::makeTempDir("brevalo-files-XXXXXX");
    fs::create_directories(root / "İndirilenler");
    // The space and the non-ASCII folder name make the path differ from its URI, where the file
    // name reads rapor%201.pdf, so a missing conversion would show.
    saved = root / "İndirilenler" / "rapor 1.pdf";
    std::ofstream(saved) << "%PDF-1.4\n";
    opened = root / "opened";

    const fs::path data = g_getenv("XDG_DATA_HOME");
    const fs::path config = g_getenv("XDG_CONFIG_HOME");
    const fs::path script = root / "open-folder.sh";
    // The arguments are written to a .part file that is then renamed. The rename makes `opened`
    // appear with its full content, so folderOpened, which waits for the file to exist, cannot
    // read half a line.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << opened.string()
                          << ".part' && mv '" << opened.string() << ".part' '" << opened.string()
                          << "'\n";
    // The handler is started as a program, which needs the execute bit. The temporary stream above
    // has already closed the script by now.
    fs::permissions(script, fs::perms::owner_all);
    fs::create_directories(data / "applications");
    std::ofstream(data / "applications" / "brevalo-test-folders.desktop")
        << "[Desktop Entry]\nType=Application\nName=Folders\nExec=" << script.string()
        << " %u\nMimeType=inode/directory;\nNoDisplay=true\n";
    fs::create_directories(config);
    // Makes the script's desktop entry the default for folders, which is how the fallback ends up
    // at `opened`.
    std::ofstream(config / "mimeapps.list")
        << "[Default Applications]\ninode/directory=brevalo-test-folders.desktop\n";
  }
  void TearDown() override {
    std::error_code ignored;
    // `root` is still empty when SetUp skipped. The error code keeps a failed removal from
    // throwing. The entries in the data and configuration folders stay, and the next SetUp
    // overwrites them with its own script path.
    if (!root.empty()) fs::remove_all(root, ignored);
  }

  static std::string uriOf(const fs::path& path) {
    // Needs an absolute path, as GLib makes no URI from a relative one; the result is then empty.
    gtk::GUnique<char> uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
    return uri ? uri.get() : "";
  }
  // What the default handler for folders was asked to open; waits for it.
  std::string folderOpened() {
    // An empty string means that nothing was opened in time, which fails the caller's comparison.
    if (!runMainLoopUntil([&] { return fs::exists(opened); })) return "";
    std::string line;
    std::getline(std::ifstream(opened), line);
    // Removed so that the next wait in the same test needs a new opening and is not met by this
    // one.
    fs::remove(opened);
    return line;
  }

  fs::path root, saved, opened;
  gtk::GtkDesktop desktop{[](const char* name) { return g_getenv(name); }};
};

TEST_F(FileManagerOnBus, TheFileManagerShowsTheFileSelected) {
  FakeFileManager files;
  ASSERT_TRUE(files.owned());
  desktop.showInFolder(saved.string());
  ASSERT_TRUE(runMainLoopUntil([&] { return !files.calls.empty(); }));
  // Stops the test here on a wrong count, before the entry is read by index.
  ASSERT_EQ(files.calls.size(), 1u);
  EXPECT_EQ(files.calls[0].uris, std::vector<std::string>{uriOf(saved)});
  EXPECT_EQ(files.calls[0].startupId, "");
  // The wait above ends as soon as the call is recorded, perhaps before the desktop has its
  // answer. The loop runs on so that a fallback set off by the answer can start before the check.
  drainMainLoop();
  EXPECT_FALSE(fs::exists(opened));
}

TEST_F(FileManagerOnBus, WithoutAFileManagerThatShowsItTheFolderOpens) {
  struct Case {
    const char* name;
    bool fileManager;  // one owns the name
    bool refuses;      // and answers ShowItems with an error
  };
  for (const auto& c : std::vector<Case>{
           {"no file manager on the bus", false, false},
           {"the file manager refuses", true, true},
       }) {
    SCOPED_TRACE(c.name);
    // Lives for one round of the loop, so the name is released before the next case begins. It
    // stays empty in the case without a file manager.
    std::optional<FakeFileManager> files;
    if (c.fileManager) {
      files.emplace();
      ASSERT_TRUE(files->owned());
      files->refuse = c.refuses;
    }
    desktop.showInFolder(saved.string());
    // The handler gets the folder's URI; GIO hands a local one over as its path.
    EXPECT_EQ(folderOpened(), saved.parent_path().string());
    if (files) {
      // Shows that the folder opened after a refusal, not because the file manager was passed
      // over, and that it was asked only once.
      EXPECT_EQ(files->calls.size(), 1u);
    }
  }
}

}  // namespace
}  // namespace brevalo::test
