/* The floor for the startup benchmark: the least a WebKitGTK program does to
 * show a local page. One 1280x768 window, one web view on a context of its
 * own, loading the file URL in argv[1]. The web-process sandbox stays at the
 * engine's default (off) unless BENCH_SANDBOX=1 forces it on, as the app has
 * it. BENCH_STRIP=N puts an empty strip N pixels high above the view, so the
 * view gets the size it has under the app's toolbar. BENCH_CERT=FILE with
 * BENCH_CERT_HOST=HOST trusts that certificate for that host (a local test
 * service's). BENCH_COOKIES=FILE starts the view with the cookies of FILE, a
 * cookies.txt as curl -c writes it (a session signed in outside). Prints
 * "uri <its URI>" and "loaded" when the load finishes; with BENCH_EXIT=1 it then quits. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer user_data) {
  (void)user_data;
  if (event != WEBKIT_LOAD_FINISHED) return;
  printf("uri %s\nloaded\n", webkit_web_view_get_uri(view));
  fflush(stdout);
  const char* exit_after = getenv("BENCH_EXIT");
  if (exit_after && strcmp(exit_after, "1") == 0) gtk_main_quit();
}

static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer user_data) {
  (void)widget;
  (void)event;
  (void)user_data;
  gtk_main_quit();
  return TRUE;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s FILE-URL\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);

  WebKitWebContext* context = webkit_web_context_new();
  const char* sandbox = getenv("BENCH_SANDBOX");
  if (sandbox && strcmp(sandbox, "1") == 0) webkit_web_context_set_sandbox_enabled(context, TRUE);

  const char* cert_file = getenv("BENCH_CERT");
  const char* cert_host = getenv("BENCH_CERT_HOST");
  if (cert_file && *cert_file && cert_host && *cert_host) {
    GError* error = NULL;
    GTlsCertificate* cert = g_tls_certificate_new_from_file(cert_file, &error);
    if (cert) {
      webkit_web_context_allow_tls_certificate_for_host(context, cert, cert_host);
      g_object_unref(cert);
    } else {
      fprintf(stderr, "cannot read %s: %s\n", cert_file, error->message);
      g_error_free(error);
    }
  }

  const char* cookies = getenv("BENCH_COOKIES");
  if (cookies && *cookies) {
    WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(context);
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(data), cookies,
        WEBKIT_COOKIE_PERSISTENT_STORAGE_TEXT);
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 768);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), NULL);

  GtkWidget* view = webkit_web_view_new_with_context(context);
  g_object_unref(context); /* the view keeps its own reference */
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
  const char* strip = getenv("BENCH_STRIP");
  int strip_height = strip ? atoi(strip) : 0;
  if (strip_height > 0) {
    GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* top = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_size_request(top, -1, strip_height);
    gtk_box_pack_start(GTK_BOX(column), top, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), view, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), column);
  } else {
    gtk_container_add(GTK_CONTAINER(window), view);
  }

  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();

  gtk_widget_destroy(window);
  return 0;
}
