/*
 * Registers an empty GtkBox subclass without state or behaviour of its own.
 */
#include "flutter_linux/fl_view.h"

struct _FlView {
  GtkBox parent_instance;
};

G_DEFINE_TYPE(FlView, fl_view, GTK_TYPE_BOX)

static void fl_view_class_init(FlViewClass*) {}

static void fl_view_init(FlView*) {}
