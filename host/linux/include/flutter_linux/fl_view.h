#ifndef CORVANE_HOST_LINUX_INCLUDE_FLUTTER_LINUX_FL_VIEW_H_
#define CORVANE_HOST_LINUX_INCLUDE_FLUTTER_LINUX_FL_VIEW_H_

#if !defined(__FLUTTER_LINUX_INSIDE__) && !defined(FLUTTER_LINUX_COMPILATION)
#error "Only <flutter_linux/flutter_linux.h> can be included directly."
#endif

#include <gmodule.h>
#include <gtk/gtk.h>

G_BEGIN_DECLS

// The widget that shows the Flutter content. The stand-in's engine is
// headless, as an engine without a view is: the registrar has no view, and
// the type is only declared, for the registrar's signature.
G_MODULE_EXPORT
G_DECLARE_FINAL_TYPE(FlView, fl_view, FL, VIEW, GtkBox)

G_END_DECLS

#endif  // CORVANE_HOST_LINUX_INCLUDE_FLUTTER_LINUX_FL_VIEW_H_
