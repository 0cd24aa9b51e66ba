/*
 * Shows a tray item with a menu while a watcher owns its bus name, and sends menu choices to the
 * action sink. The state comes in two layers: the entries and texts last set, which live as long
 * as the object, and the indicator, menu and item pointers, which show() builds and hide() drops.
 * Setters write the first layer and let apply() carry differences to the second; update() changes
 * both layers itself. Everything runs on the GLib main loop, so nothing is locked.
 */
#include "platform/gtk/status_item.h"

namespace brevalo::gtk {
namespace {

constexpr const char* kActionKey = "brevalo-action";

// Gives every entry with `changed.action`, in `entries` and their submenus,
// the title, enabled state and mark of `changed`.
void updateEntries(std::vector<MenuEntry>& entries, const MenuEntry& changed) {
  for (auto& entry : entries) {
    updateEntries(entry.submenu, changed);
    // Both sides are optionals, and two empty ones compare equal. update() therefore turns away an
    // entry without an action, which would otherwise overwrite the separators.
    if (entry.action != changed.action) continue;
    entry.title = changed.title;
    entry.enabled = changed.enabled;
    // The mark is copied only where both sides have one, so an update cannot turn a plain entry
    // into a check entry or back.
    if (changed.checked && entry.checked) entry.checked = changed.checked;
  }
}

}  // namespace

IndicatorStatusItem::IndicatorStatusItem(GDBusConnection* bus, const std::string& id,
                                         const std::string& iconDir,
                                         const std::vector<MenuEntry>& menu, ActionSink& actions)
    : id_(id), iconDir_(iconDir), entries_(menu), actions_(actions) {
  auto appeared = +[](GDBusConnection*, const gchar*, const gchar*, gpointer self) {
    static_cast<IndicatorStatusItem*>(self)->show();
  };
  // GLib also calls this when the name has no owner at the start, so hide() has to cope with
  // nothing being shown.
  auto vanished = +[](GDBusConnection*, const gchar*, gpointer self) {
    static_cast<IndicatorStatusItem*>(self)->hide();
  };
  // Both answers come from the main loop, never from inside this call.
  if (bus) {
    watch_ = g_bus_watch_name_on_connection(bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                            appeared, vanished, this, nullptr);
  } else {
    watch_ = g_bus_watch_name(G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                              appeared, vanished, this, nullptr);
  }
}

IndicatorStatusItem::~IndicatorStatusItem() {
  // The watch goes first: its callbacks hold a bare `this` and could otherwise call show() on a
  // dying object.
  if (watch_) g_bus_unwatch_name(watch_);
  hide();
}

void IndicatorStatusItem::show() {
  if (indicator_) return;
  g_debug("a StatusNotifier watcher is on the bus: the status item is shown");
  menu_ = adoptGRef(buildMenu(entries_));
  indicator_ = adoptGRef(
      app_indicator_new(id_.c_str(), kIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS));
  app_indicator_set_icon_theme_path(indicator_.get(), iconDir_.c_str());
  app_indicator_set_menu(indicator_.get(), GTK_MENU(menu_.get()));
  // A new indicator starts passive, which trays may hide, so it is activated once its icon path
  // and menu are set.
  app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_ACTIVE);
  apply();
}

// The item leaves the bus with the indicator; its menu, a toplevel of its
// own, is destroyed with it.
void IndicatorStatusItem::hide() {
  if (!indicator_ && !menu_) return;
  if (indicator_) g_debug("no StatusNotifier watcher on the bus: the status item is gone");
  // `items_` borrows its widgets from the menu, so it is used and emptied before the menu is
  // destroyed.
  for (GtkWidget* item : items_) g_signal_handlers_disconnect_by_data(item, this);
  items_.clear();
  indicator_.reset();
  if (menu_) gtk_widget_destroy(menu_.get());
  menu_.reset();
  // The next indicator starts without texts. If these stayed set, apply() would take the texts as
  // already given and leave it blank.
  shownTitle_.reset();
  shownTooltip_.reset();
  shownLabel_.reset();
}

void IndicatorStatusItem::apply() {
  if (!indicator_) return;
  if (title_ && shownTitle_ != title_) {
    // The second text is the guide from which a tray may reserve width; passing the title itself
    // reserves just what it needs.
    app_indicator_set_label(indicator_.get(), title_->c_str(), title_->c_str());
    shownTitle_ = title_;
  }
  if (tooltip_ && shownTooltip_ != tooltip_) {
    // The names cross over here: the tooltip becomes the indicator's title, while the title above
    // is the label beside the icon.
    app_indicator_set_title(indicator_.get(), tooltip_->c_str());
    shownTooltip_ = tooltip_;
  }
  if (label_ && shownLabel_ != label_) {
    app_indicator_set_icon_full(indicator_.get(), kIconName, label_->c_str());
    shownLabel_ = label_;
  }
}

GtkWidget* IndicatorStatusItem::buildMenu(const std::vector<MenuEntry>& entries) {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& entry : entries) {
    GtkWidget* item = nullptr;
    if (entry.isSeparator()) {
      item = gtk_separator_menu_item_new();
    } else if (!entry.submenu.empty()) {
      item = gtk_menu_item_new_with_label(entry.title.c_str());
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), buildMenu(entry.submenu));
    } else {
      // A mark that is present but false still makes a check item. The kind of widget then stays
      // fixed until the menu is built again.
      item = entry.checked ? gtk_check_menu_item_new_with_label(entry.title.c_str())
                           : gtk_menu_item_new_with_label(entry.title.c_str());
      // The mark is set before the handler is connected, so the activation this emits is not
      // dispatched as a choice.
      if (entry.checked) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), *entry.checked);
      if (entry.action) {
        // The action is stored plus one so that it differs from missing data, which reads as 0:
        // action 0 is stored as 1 and read back as 1 - 1 = 0.
        g_object_set_data(G_OBJECT(item), kActionKey,
                          GINT_TO_POINTER(static_cast<int>(*entry.action) + 1));
        g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* chosen, gpointer self) {
                           auto* owner = static_cast<IndicatorStatusItem*>(self);
                           if (owner->updating_) return;
                           int stored =
                               GPOINTER_TO_INT(g_object_get_data(G_OBJECT(chosen), kActionKey));
                           owner->actions_.dispatch(static_cast<Action>(stored - 1));
                         }),
                         this);
        items_.push_back(item);
      }
      gtk_widget_set_sensitive(item, entry.action && entry.enabled);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  return menu;
}

// A check item set here emits its activation too; that one is the
// program's own and is not sent as the user's choice.
void IndicatorStatusItem::update(const MenuEntry& entry) {
  if (!entry.action) return;
  updateEntries(entries_, entry);
  // The loop goes on after a match, since several items, submenus included, may share one action.
  // While the item is hidden the list is empty and only `entries_` changes.
  for (GtkWidget* item : items_) {
    int stored = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), kActionKey));
    if (static_cast<Action>(stored - 1) != *entry.action) continue;
    gtk_menu_item_set_label(GTK_MENU_ITEM(item), entry.title.c_str());
    gtk_widget_set_sensitive(item, entry.enabled);
    if (entry.checked && GTK_IS_CHECK_MENU_ITEM(item)) {
      updating_ = true;
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), *entry.checked);
      updating_ = false;
    }
  }
}

void IndicatorStatusItem::setTitle(const std::string& title) {
  title_ = title;
  apply();
}

void IndicatorStatusItem::setTooltip(const std::string& tooltip) {
  tooltip_ = tooltip;
  apply();
}

void IndicatorStatusItem::setAccessibleLabel(const std::string& label) {
  label_ = label;
  apply();
}

}  // namespace brevalo::gtk
