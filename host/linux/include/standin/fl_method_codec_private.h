#ifndef CORVANE_HOST_LINUX_INCLUDE_STANDIN_FL_METHOD_CODEC_PRIVATE_H_
#define CORVANE_HOST_LINUX_INCLUDE_STANDIN_FL_METHOD_CODEC_PRIVATE_H_

// The method codec's functions, which the embedding keeps to itself: its
// channels call them, and so do the tests here, to speak as the Dart side
// does. Not for plugins: the real embedding does not export them.

#include <flutter_linux/flutter_linux.h>

G_BEGIN_DECLS

// A method call: the name, then the arguments (NULL: a null value).
G_MODULE_EXPORT GBytes* fl_method_codec_encode_method_call(FlMethodCodec* codec,
                                                           const gchar* name,
                                                           FlValue* args,
                                                           GError** error);

// On success, `name` receives a new string (g_free) and `args` a new value.
G_MODULE_EXPORT gboolean
fl_method_codec_decode_method_call(FlMethodCodec* codec,
                                   GBytes* message,
                                   gchar** name,
                                   FlValue** args,
                                   GError** error);

G_MODULE_EXPORT GBytes* fl_method_codec_encode_success_envelope(
    FlMethodCodec* codec,
    FlValue* result,
    GError** error);

// `message` and `details` may be NULL, which writes a null value.
G_MODULE_EXPORT GBytes* fl_method_codec_encode_error_envelope(
    FlMethodCodec* codec,
    const gchar* code,
    const gchar* message,
    FlValue* details,
    GError** error);

// An empty message is a not-implemented response.
G_MODULE_EXPORT FlMethodResponse* fl_method_codec_decode_response(
    FlMethodCodec* codec,
    GBytes* message,
    GError** error);

// The envelope of `response`; NULL without an error for not-implemented,
// which goes out as an empty reply.
G_MODULE_EXPORT GBytes* fl_method_codec_encode_response(
    FlMethodCodec* codec,
    FlMethodResponse* response,
    GError** error);

G_END_DECLS

#endif  // CORVANE_HOST_LINUX_INCLUDE_STANDIN_FL_METHOD_CODEC_PRIVATE_H_
