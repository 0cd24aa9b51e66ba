// A rule that reaches into the toolkit.
#include <string>
#include <gtk/gtk.h>
