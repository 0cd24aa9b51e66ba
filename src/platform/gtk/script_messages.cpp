/*
 * Links a web view to the extension that runs in its web processes. At startup, useWebExtensions
 * locates the module's directory and hands the context that directory and the handler names.
 * Afterwards each user message from a page reaches onUserMessage, which filters it by message
 * name, then by handler name, before calling the handler. The names given to connectScriptMessages
 * decide what is delivered, separately from those given to the extension.
 */
#include "platform/gtk/script_messages.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

#include "platform/gtk/web_extension/script_message_protocol.h"

// Defined by the build: the build tree's web-extensions/, the installed
// directory relative to the installed executable's directory, and the file
// name of the module.
#ifndef BREVALO_INSTALLED_WEB_EXTENSIONS
#define BREVALO_INSTALLED_WEB_EXTENSIONS "../lib/brevalo/web-extensions"
#endif
#ifndef BREVALO_BUILD_WEB_EXTENSIONS
#define BREVALO_BUILD_WEB_EXTENSIONS ""
#endif
#ifndef BREVALO_WEB_EXTENSION_FILE
#define BREVALO_WEB_EXTENSION_FILE "libbrevalo-web-extension.so"
#endif

namespace brevalo::gtk {
namespace fs = std::filesystem;

std::optional<ScriptMessage> readScriptMessage(WebKitUserMessage* message) {
  if (g_strcmp0(webkit_user_message_get_name(message), kScriptMessageName) != 0) return {};
  return readScriptMessageParameters(webkit_user_message_get_parameters(message));
}

namespace {

struct Receiver {
  std::vector<std::string> names;
  ScriptMessageHandler handler;
};

gboolean onUserMessage(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  // FALSE leaves a foreign user message to other handlers of the signal. Past this point the
  // message counts as handled, even when it is malformed or its name is not in the list.
  if (g_strcmp0(webkit_user_message_get_name(message), kScriptMessageName) != 0) return FALSE;
  const auto* receiver = static_cast<const Receiver*>(data);
  auto received = readScriptMessage(message);
  if (received && std::ranges::find(receiver->names, received->name) != receiver->names.end()) {
    // Runs inside the signal emission, while `message` still keeps the body text alive.
    receiver->handler(received->name, ScriptBodyText(received->body), received->frame);
  }
  return TRUE;
}

}  // namespace

ScriptMessageConnection connectScriptMessages(WebKitWebView* view, std::vector<std::string> names,
                                              ScriptMessageHandler handler) {
  auto receiver = std::make_unique<Receiver>(Receiver{std::move(names), std::move(handler)});
  // The closure takes over the receiver, and the lambda deletes it once the handler is
  // disconnected or the view is finalized.
  gulong id = g_signal_connect_data(
      view, "user-message-received", G_CALLBACK(onUserMessage), receiver.release(),
      [](gpointer data, GClosure*) { delete static_cast<Receiver*>(data); }, GConnectFlags{});
  return ScriptMessageConnection(retainGRef(view), id);
}

std::string findWebExtensionsDirectory(const std::function<const char*(const char*)>& getenv) {
  // An unset, empty or relative value falls through to the lookups below; an absolute one wins
  // without a check that the module is there.
  if (const char* env = getenv("BREVALO_WEB_EXTENSIONS"); env && fs::path(env).is_absolute()) {
    return fs::path(env).lexically_normal().string();
  }
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    // With the fallback macro, /usr/bin/app gives /usr/lib/brevalo/web-extensions.
    fs::path installed = (exe.parent_path() / BREVALO_INSTALLED_WEB_EXTENSIONS).lexically_normal();
    if (fs::is_regular_file(installed / BREVALO_WEB_EXTENSION_FILE, ec)) return installed.string();
  }
  return BREVALO_BUILD_WEB_EXTENSIONS;
}

std::string findWebExtensionModule(const std::function<const char*(const char*)>& getenv) {
  const auto directory = findWebExtensionsDirectory(getenv);
  // Without this check the join would yield a bare file name, relative to the working directory.
  if (directory.empty()) return {};
  return (fs::path(directory) / BREVALO_WEB_EXTENSION_FILE).string();
}

void useWebExtensions(WebKitWebContext* context, const std::vector<std::string>& handlerNames) {
  std::string directory = findWebExtensionsDirectory(g_getenv);
  if (directory.empty()) {
    g_message("no web extensions directory: script messages will not arrive");
    return;
  }
  g_debug("web extensions from %s", directory.c_str());
  webkit_web_context_set_web_extensions_directory(context, directory.c_str());
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE(kHandlerNamesFormat));
  for (const auto& name : handlerNames) g_variant_builder_add(&builder, "s", name.c_str());
  // The built variant is floating and the context takes it over, so nothing is unreferenced here.
  webkit_web_context_set_web_extensions_initialization_user_data(context,
                                                                 g_variant_builder_end(&builder));
}

}  // namespace brevalo::gtk
