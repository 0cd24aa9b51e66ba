#include "platform/gtk/status_item.h"

namespace brevalo::gtk {
namespace {

constexpr const char* kActionKey = "brevalo-action";

}  // namespace

IndicatorStatusItem::IndicatorStatusItem(const std::string& id, const std::string& iconDir,
                                         const std::vector<MenuEntry>& menu, ActionSink& actions)
    : actions_(actions),
      menu_(retainGRef(buildMenu(menu))),
      indicator_(adoptGRef(
          app_indicator_new(id.c_str(), kIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS))) {
  app_indicator_set_icon_theme_path(indicator_.get(), iconDir.c_str());
  app_indicator_set_menu(indicator_.get(), GTK_MENU(menu_.get()));
  app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_ACTIVE);
}

IndicatorStatusItem::~IndicatorStatusItem() {
  for (GtkWidget* item : items_) g_signal_handlers_disconnect_by_data(item, this);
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
      item = entry.checked ? gtk_check_menu_item_new_with_label(entry.title.c_str())
                           : gtk_menu_item_new_with_label(entry.title.c_str());
      if (entry.checked) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), *entry.checked);
      if (entry.action) {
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
  if (title_ == title) return;
  app_indicator_set_label(indicator_.get(), title.c_str(), title.c_str());
  title_ = title;
}

void IndicatorStatusItem::setTooltip(const std::string& tooltip) {
  if (tooltip_ == tooltip) return;
  app_indicator_set_title(indicator_.get(), tooltip.c_str());
  tooltip_ = tooltip;
}

void IndicatorStatusItem::setAccessibleLabel(const std::string& label) {
  if (label_ == label) return;
  app_indicator_set_icon_full(indicator_.get(), kIconName, label.c_str());
  label_ = label;
}

}  // namespace brevalo::gtk
