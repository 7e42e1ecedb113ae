#ifndef CORVANE_HOST_LINUX_INCLUDE_FLUTTER_LINUX_FL_STANDARD_METHOD_CODEC_H_
#define CORVANE_HOST_LINUX_INCLUDE_FLUTTER_LINUX_FL_STANDARD_METHOD_CODEC_H_

#if !defined(__FLUTTER_LINUX_INSIDE__) && !defined(FLUTTER_LINUX_COMPILATION)
#error "Only <flutter_linux/flutter_linux.h> can be included directly."
#endif

#include <glib-object.h>
#include <gmodule.h>

#include "fl_method_codec.h"
#include "fl_standard_message_codec.h"

G_BEGIN_DECLS

// Method calls and envelopes in the standard message format.
G_MODULE_EXPORT
G_DECLARE_FINAL_TYPE(FlStandardMethodCodec,
                     fl_standard_method_codec,
                     FL,
                     STANDARD_METHOD_CODEC,
                     FlMethodCodec)

G_MODULE_EXPORT FlStandardMethodCodec* fl_standard_method_codec_new(void);

// Writes and reads values with `message_codec` (a reference is added), so
// that a codec with types of its own serves method calls too.
G_MODULE_EXPORT FlStandardMethodCodec*
fl_standard_method_codec_new_with_message_codec(
    FlStandardMessageCodec* message_codec);

G_END_DECLS

#endif  // CORVANE_HOST_LINUX_INCLUDE_FLUTTER_LINUX_FL_STANDARD_METHOD_CODEC_H_
