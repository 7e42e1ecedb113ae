#ifndef CORVANE_TESTS_HOST_LINUX_PLUGIN_STYLE_GENERATED_PLUGIN_REGISTRANT_H_
#define CORVANE_TESTS_HOST_LINUX_PLUGIN_STYLE_GENERATED_PLUGIN_REGISTRANT_H_

// The registrant as the Flutter tool generates it for a Linux app.

#include <flutter_linux/flutter_linux.h>

G_BEGIN_DECLS

void fl_register_plugins(FlPluginRegistry* registry);

G_END_DECLS

#endif  // CORVANE_TESTS_HOST_LINUX_PLUGIN_STYLE_GENERATED_PLUGIN_REGISTRANT_H_
