// The menu bar and the application actions behind its entries.

#include <webkit2/webkit2.h>

#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/gtk/gtk_ui.h"

namespace brevalo::gtk {
namespace {

// A menu bar item needs a label; the application menu is untitled in the
// model and takes the program's name here.
constexpr const char* kApplicationMenuTitle = "Brevalo";

constexpr std::array<std::pair<Action, const char*>, 27> kActionNames{{
    {Action::about, "about"},
    {Action::showHome, "showHome"},
    {Action::reload, "reload"},
    {Action::printPage, "printPage"},
    {Action::quit, "quit"},
    {Action::undo, "undo"},
    {Action::cut, "cut"},
    {Action::copy, "copy"},
    {Action::paste, "paste"},
    {Action::selectAll, "selectAll"},
    {Action::restore, "restore"},
    {Action::confirmLogout, "confirmLogout"},
    {Action::openWorkspace, "openWorkspace"},
    {Action::openNotices, "openNotices"},
    {Action::retrySession, "retrySession"},
    {Action::notificationStatus, "notification-status"},
    {Action::testNotification, "test-notification"},
    {Action::zoomIn, "zoomIn"},
    {Action::zoomOut, "zoomOut"},
    {Action::zoomReset, "zoomReset"},
    {Action::findInPage, "findInPage"},
    {Action::showShortcuts, "showShortcuts"},
    {Action::pauseNoticesForAnHour, "pauseNoticesForAnHour"},
    {Action::pauseNoticesUntilMorning, "pauseNoticesUntilMorning"},
    {Action::pauseNoticesUntilResumed, "pauseNoticesUntilResumed"},
    {Action::resumeNotices, "resumeNotices"},
    {Action::toggleStartAtLogin, "toggleStartAtLogin"},
}};

bool isEditingCommand(Action action) {
  switch (action) {
    case Action::undo:
    case Action::cut:
    case Action::copy:
    case Action::paste:
    case Action::selectAll:
      return true;
    default:
      return false;
  }
}

// The accelerators of a menu key: the keypad's keys, and "=" (the unshifted
// key under "+" on most layouts) zoom as well.
std::vector<std::string> accelerators(char key) {
  switch (key) {
    case '+':
      return {"<Control>plus", "<Control>equal", "<Control>KP_Add"};
    case '-':
      return {"<Control>minus", "<Control>KP_Subtract"};
    case '0':
      return {"<Control>0", "<Control>KP_0"};
    case '?':
      return {"<Control>question"};
    default:
      return {std::string("<Control>") + key};
  }
}

// The engine's command for an editing action, or the GTK keybinding signal
// that text widgets answer for it.
const char* webCommand(Action action) {
  switch (action) {
    case Action::undo:
      return WEBKIT_EDITING_COMMAND_UNDO;
    case Action::cut:
      return WEBKIT_EDITING_COMMAND_CUT;
    case Action::copy:
      return WEBKIT_EDITING_COMMAND_COPY;
    case Action::paste:
      return WEBKIT_EDITING_COMMAND_PASTE;
    default:
      return WEBKIT_EDITING_COMMAND_SELECT_ALL;
  }
}

const char* clipboardSignal(Action action) {
  switch (action) {
    case Action::cut:
      return "cut-clipboard";
    case Action::copy:
      return "copy-clipboard";
    case Action::paste:
      return "paste-clipboard";
    default:
      return nullptr;
  }
}

void selectAll(GtkWidget* widget) {
  if (GTK_IS_EDITABLE(widget)) {
    gtk_editable_select_region(GTK_EDITABLE(widget), 0, -1);
  } else if (GTK_IS_TEXT_VIEW(widget)) {
    g_signal_emit_by_name(widget, "select-all", TRUE);
  } else if (GTK_IS_LABEL(widget) && gtk_label_get_selectable(GTK_LABEL(widget))) {
    gtk_label_select_region(GTK_LABEL(widget), 0, -1);
  }
}

}  // namespace

const char* actionName(Action action) {
  for (const auto& [known, name] : kActionNames) {
    if (known == action) return name;
  }
  return "";
}

std::optional<Action> actionNamed(const char* name) {
  for (const auto& [action, known] : kActionNames) {
    if (std::strcmp(known, name) == 0) return action;
  }
  return std::nullopt;
}

// Separators split a submenu into sections, which is how GMenu draws them.
// The editing commands show their keys but keep no accelerator: the focused
// web page or text field handles Ctrl+C and the others natively, and an
// application accelerator would take those keys away from it.
void GtkUi::fillMenu(GMenu* menu, const std::vector<MenuEntry>& entries) {
  GRef<GMenu> section = adoptGRef(g_menu_new());
  auto closeSection = [&] {
    if (g_menu_model_get_n_items(G_MENU_MODEL(section.get())) == 0) return;
    g_menu_append_section(menu, nullptr, G_MENU_MODEL(section.get()));
    section = adoptGRef(g_menu_new());
  };
  for (const auto& entry : entries) {
    if (entry.isSeparator()) {
      closeSection();
      continue;
    }
    if (!entry.submenu.empty()) {
      GRef<GMenu> inner = adoptGRef(g_menu_new());
      fillMenu(inner.get(), entry.submenu);
      g_menu_append_submenu(section.get(), entry.title.c_str(), G_MENU_MODEL(inner.get()));
      continue;
    }
    if (entry.action) {
      addAction(*entry.action, entry.key, entry.checked.has_value());
      menuItems_.push_back(
          {*entry.action, section, g_menu_model_get_n_items(G_MENU_MODEL(section.get()))});
    }
    GRef<GMenuItem> item = adoptGRef(makeMenuItem(entry));
    g_menu_append_item(section.get(), item.get());
  }
  closeSection();
}

GMenuItem* GtkUi::makeMenuItem(const MenuEntry& entry) {
  std::string detailed = entry.action ? std::string("app.") + actionName(*entry.action) : "";
  GMenuItem* item = g_menu_item_new(entry.title.c_str(), entry.action ? detailed.c_str() : nullptr);
  if (entry.action && entry.key && isEditingCommand(*entry.action))
    g_menu_item_set_attribute(item, "accel", "s", accelerators(entry.key)[0].c_str());
  return item;
}

void GtkUi::installMainMenu(const std::vector<Menu>& menus) {
  GRef<GMenu> bar = adoptGRef(g_menu_new());
  for (const auto& menu : menus) {
    GRef<GMenu> submenu = adoptGRef(g_menu_new());
    fillMenu(submenu.get(), menu.entries);
    const char* title = menu.title.empty() ? kApplicationMenuTitle : menu.title.c_str();
    g_menu_append_submenu(bar.get(), title, G_MENU_MODEL(submenu.get()));
  }
  gtk_application_set_menubar(app_.get(), G_MENU_MODEL(bar.get()));
  // The status report and the test notification are in no menu: support
  // staff reach them as application actions of the running program
  // (`gapplication action <app id> notification-status`).
  addAction(Action::notificationStatus, 0);
  addAction(Action::testNotification, 0);
  // The status menu's "Brevalo’ı aç" as an application action too, so a
  // tray, a launcher or a script can bring the hidden window back
  // (`gapplication action <app id> restore`).
  addAction(Action::restore, 0);

  // GTK turns every "accel" attribute of the menu bar into an application
  // accelerator; take those of the editing commands back.
  const char* none[] = {nullptr};
  for (const auto& menu : menus) {
    for (const auto& entry : menu.entries) {
      if (!entry.action || !isEditingCommand(*entry.action)) continue;
      std::string detailed = std::string("app.") + actionName(*entry.action);
      gtk_application_set_accels_for_action(app_.get(), detailed.c_str(), none);
    }
  }
}

// The menu bar's items cannot change their label: the item is replaced by
// a new one in its place. Enabled and checked are states of the action.
void GtkUi::updateMenuEntry(const MenuEntry& entry) {
  if (status_) status_->update(entry);
  if (!entry.action) return;
  auto* action = G_SIMPLE_ACTION(
      g_action_map_lookup_action(G_ACTION_MAP(app_.get()), actionName(*entry.action)));
  if (!action) return;
  g_simple_action_set_enabled(action, entry.enabled);
  if (entry.checked && g_action_get_state_type(G_ACTION(action)))
    g_simple_action_set_state(action, g_variant_new_boolean(*entry.checked));
  for (const auto& placed : menuItems_) {
    if (placed.action != *entry.action) continue;
    GRef<GMenuItem> item = adoptGRef(makeMenuItem(entry));
    g_menu_remove(placed.section.get(), placed.position);
    g_menu_insert_item(placed.section.get(), placed.position, item.get());
  }
}

void GtkUi::addAction(Action action, char key, bool checkable) {
  const char* name = actionName(action);
  if (!g_action_map_lookup_action(G_ACTION_MAP(app_.get()), name)) {
    // A check item's action holds its mark; activating it only tells the
    // controller, which sets the mark it decides on.
    GRef<GSimpleAction> simple = adoptGRef(
        checkable ? g_simple_action_new_stateful(name, nullptr, g_variant_new_boolean(FALSE))
                  : g_simple_action_new(name, nullptr));
    g_signal_connect(simple.get(), "activate",
                     G_CALLBACK(+[](GSimpleAction* activated, GVariant*, gpointer self) {
                       if (auto known = actionNamed(g_action_get_name(G_ACTION(activated)))) {
                         static_cast<GtkUi*>(self)->dispatch(*known);
                       }
                     }),
                     this);
    g_action_map_add_action(G_ACTION_MAP(app_.get()), G_ACTION(simple.get()));
    actions_.push_back(action);
  }
  if (key && !isEditingCommand(action)) {
    std::string detailed = std::string("app.") + name;
    auto keys = accelerators(key);
    std::vector<const char*> accels;
    for (const auto& accel : keys) accels.push_back(accel.c_str());
    accels.push_back(nullptr);
    gtk_application_set_accels_for_action(app_.get(), detailed.c_str(), accels.data());
  }
}

// An editing command chosen from the menu acts on the focused widget of the
// window in front: the web view's editor, or a text widget.
void GtkUi::runEditingCommand(Action action) {
  GtkWindow* window = gtk_application_get_active_window(app_.get());
  if (!window && window_) window = window_->window();
  GtkWidget* focus = window ? gtk_window_get_focus(window) : nullptr;
  if (!focus) return;
  if (WEBKIT_IS_WEB_VIEW(focus)) {
    webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(focus), webCommand(action));
  } else if (action == Action::selectAll) {
    selectAll(focus);
  } else if (const char* signal = clipboardSignal(action);
             signal && g_signal_lookup(signal, G_OBJECT_TYPE(focus))) {
    g_signal_emit_by_name(focus, signal);
  }
}

}  // namespace brevalo::gtk
