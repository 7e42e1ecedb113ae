#ifndef CORVANE_HOST_LINUX_INCLUDE_FLUTTER_LINUX_FLUTTER_LINUX_H_
#define CORVANE_HOST_LINUX_INCLUDE_FLUTTER_LINUX_FLUTTER_LINUX_H_

// The one header a plugin includes. The fl_*.h headers refuse to be included
// on their own, so that code written here also builds against the real
// embedding, whose headers do the same.

#define __FLUTTER_LINUX_INSIDE__

#include <flutter_linux/fl_binary_messenger.h>
#include <flutter_linux/fl_event_channel.h>
#include <flutter_linux/fl_message_codec.h>
#include <flutter_linux/fl_method_call.h>
#include <flutter_linux/fl_method_channel.h>
#include <flutter_linux/fl_method_codec.h>
#include <flutter_linux/fl_method_response.h>
#include <flutter_linux/fl_plugin_registrar.h>
#include <flutter_linux/fl_plugin_registry.h>
#include <flutter_linux/fl_standard_message_codec.h>
#include <flutter_linux/fl_standard_method_codec.h>
#include <flutter_linux/fl_value.h>
#include <flutter_linux/fl_view.h>

#undef __FLUTTER_LINUX_INSIDE__

#endif  // CORVANE_HOST_LINUX_INCLUDE_FLUTTER_LINUX_FLUTTER_LINUX_H_
