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
  GUnique<GList> children(gtk_container_get_children(GTK_CONTAINER(menu_.get())));
  for (GList* item = children.get(); item; item = item->next) {
    g_signal_handlers_disconnect_by_data(item->data, this);
  }
}

GtkWidget* IndicatorStatusItem::buildMenu(const std::vector<MenuEntry>& entries) {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& entry : entries) {
    GtkWidget* item = nullptr;
    if (entry.isSeparator()) {
      item = gtk_separator_menu_item_new();
    } else {
      item = gtk_menu_item_new_with_label(entry.title.c_str());
      if (entry.action) {
        g_object_set_data(G_OBJECT(item), kActionKey,
                          GINT_TO_POINTER(static_cast<int>(*entry.action) + 1));
        g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* chosen, gpointer self) {
                           int stored =
                               GPOINTER_TO_INT(g_object_get_data(G_OBJECT(chosen), kActionKey));
                           static_cast<IndicatorStatusItem*>(self)->actions_.dispatch(
                               static_cast<Action>(stored - 1));
                         }),
                         this);
      } else {
        gtk_widget_set_sensitive(item, FALSE);
      }
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  return menu;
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
