// A page that asks to print again and again gets one print dialog, brought
// forward, never a pile of them. Needs a display (run under xvfb-run).

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>
#include <webkit2/webkit2.h>

#include "main_loop_wait.h"
#include "platform/gtk/gtk_web_view.h"

namespace {

using namespace brevalo::gtk;

int openPrintDialogs() {
  int open = 0;
  auto toplevels = adoptGUnique(gtk_window_list_toplevels());
  for (GList* node = toplevels.get(); node; node = node->next)
    if (GTK_IS_PRINT_UNIX_DIALOG(node->data) && gtk_widget_get_visible(GTK_WIDGET(node->data)))
      ++open;
  return open;
}

TEST(PrintDialog, OneAtATimeAndANewOneOnceItIsClosed) {
  if (!g_getenv("DISPLAY") || !gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "needs a display";
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);

  for (int i = 0; i < 5; ++i) printWebView(WEBKIT_WEB_VIEW(view), GTK_WINDOW(window));
  brevalo::test::drainMainLoop();
  EXPECT_EQ(openPrintDialogs(), 1);

  // Cancelled, it goes; the next request opens a new one.
  auto toplevels = adoptGUnique(gtk_window_list_toplevels());
  for (GList* node = toplevels.get(); node; node = node->next)
    if (GTK_IS_PRINT_UNIX_DIALOG(node->data))
      gtk_dialog_response(GTK_DIALOG(node->data), GTK_RESPONSE_CANCEL);
  brevalo::test::drainMainLoop();
  EXPECT_EQ(openPrintDialogs(), 0);
  printWebView(WEBKIT_WEB_VIEW(view), GTK_WINDOW(window));
  EXPECT_EQ(openPrintDialogs(), 1);
  gtk_widget_destroy(window);
}

}  // namespace
