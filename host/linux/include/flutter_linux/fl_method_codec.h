/*
 * Defines a GObject base type whose class struct is a table of function pointers for a concrete
 * codec to fill in. One pair of slots carries a call's name and arguments to bytes and back. The
 * two envelope slots write an answer, and the last slot turns such bytes into an FlMethodResponse.
 */
#ifndef CORVANE_HOST_LINUX_INCLUDE_FLUTTER_LINUX_FL_METHOD_CODEC_H_
#define CORVANE_HOST_LINUX_INCLUDE_FLUTTER_LINUX_FL_METHOD_CODEC_H_

#if !defined(__FLUTTER_LINUX_INSIDE__) && !defined(FLUTTER_LINUX_COMPILATION)
#error "Only <flutter_linux/flutter_linux.h> can be included directly."
#endif

#include <glib-object.h>
#include <gmodule.h>

#include "fl_method_response.h"
#include "fl_value.h"

G_BEGIN_DECLS

// Turns method calls and their answers into bytes and back. Channels use it;
// its functions are the embedding's own.
G_MODULE_EXPORT
G_DECLARE_DERIVABLE_TYPE(FlMethodCodec,
                         fl_method_codec,
                         FL,
                         METHOD_CODEC,
                         GObject)

struct _FlMethodCodecClass {
  // Must stay first: GObject casts a class pointer to its parent's class type, so both have to
  // start at the same address.
  GObjectClass parent_class;

  GBytes* (*encode_method_call)(FlMethodCodec* codec,
                                const gchar* name,
                                FlValue* args,
                                GError** error);

  // Hands back two results through `name` and `args`, so the gboolean reports success.
  gboolean (*decode_method_call)(FlMethodCodec* codec,
                                 GBytes* message,
                                 gchar** name,
                                 FlValue** args,
                                 GError** error);

  // Event channels frame each event with this too.
  GBytes* (*encode_success_envelope)(FlMethodCodec* codec,
                                     FlValue* result,
                                     GError** error);

  GBytes* (*encode_error_envelope)(FlMethodCodec* codec,
                                   const gchar* code,
                                   const gchar* message,
                                   FlValue* details,
                                   GError** error);

  // Not implemented has no encoding slot, since that answer is an empty reply without an envelope.
  FlMethodResponse* (*decode_response)(FlMethodCodec* codec,
                                       GBytes* message,
                                       GError** error);
};

G_END_DECLS

#endif  // CORVANE_HOST_LINUX_INCLUDE_FLUTTER_LINUX_FL_METHOD_CODEC_H_
