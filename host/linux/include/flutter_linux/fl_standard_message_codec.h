#ifndef CORVANE_HOST_LINUX_INCLUDE_FLUTTER_LINUX_FL_STANDARD_MESSAGE_CODEC_H_
#define CORVANE_HOST_LINUX_INCLUDE_FLUTTER_LINUX_FL_STANDARD_MESSAGE_CODEC_H_

#if !defined(__FLUTTER_LINUX_INSIDE__) && !defined(FLUTTER_LINUX_COMPILATION)
#error "Only <flutter_linux/flutter_linux.h> can be included directly."
#endif

#include <glib-object.h>
#include <gmodule.h>
#include <stdint.h>

#include "fl_message_codec.h"
#include "fl_value.h"

G_BEGIN_DECLS

// The standard message format. A codec with types of its own derives from
// it, writes them in write_value and reads them in read_value_of_type,
// chaining up for every other value.
G_MODULE_EXPORT
G_DECLARE_DERIVABLE_TYPE(FlStandardMessageCodec,
                         fl_standard_message_codec,
                         FL,
                         STANDARD_MESSAGE_CODEC,
                         FlMessageCodec)

struct _FlStandardMessageCodecClass {
  FlMessageCodecClass parent_class;

  gboolean (*write_value)(FlStandardMessageCodec* codec,
                          GByteArray* buffer,
                          FlValue* value,
                          GError** error);

  FlValue* (*read_value_of_type)(FlStandardMessageCodec* codec,
                                 GBytes* buffer,
                                 size_t* offset,
                                 int type,
                                 GError** error);
};

G_MODULE_EXPORT FlStandardMessageCodec* fl_standard_message_codec_new(void);

// Appends a size or element count in the variable-length form.
G_MODULE_EXPORT void fl_standard_message_codec_write_size(
    FlStandardMessageCodec* codec,
    GByteArray* buffer,
    uint32_t size);

// Reads a size at `offset` and moves `offset` past it.
G_MODULE_EXPORT gboolean
fl_standard_message_codec_read_size(FlStandardMessageCodec* codec,
                                    GBytes* buffer,
                                    size_t* offset,
                                    uint32_t* value,
                                    GError** error);

// Appends one value; alignment counts from the start of `buffer`, so it
// must hold only the message being written.
G_MODULE_EXPORT gboolean
fl_standard_message_codec_write_value(FlStandardMessageCodec* codec,
                                      GByteArray* buffer,
                                      FlValue* value,
                                      GError** error);

// Reads one value at `offset` and moves `offset` past it.
G_MODULE_EXPORT FlValue* fl_standard_message_codec_read_value(
    FlStandardMessageCodec* codec,
    GBytes* buffer,
    size_t* offset,
    GError** error);

G_END_DECLS

#endif  // CORVANE_HOST_LINUX_INCLUDE_FLUTTER_LINUX_FL_STANDARD_MESSAGE_CODEC_H_
