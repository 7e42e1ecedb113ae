#ifndef CORVANE_HOST_LINUX_SRC_FL_STANDARD_MESSAGE_CODEC_PRIVATE_H_
#define CORVANE_HOST_LINUX_SRC_FL_STANDARD_MESSAGE_CODEC_PRIVATE_H_

#include <glib.h>

// Bounds the recursion of fl_standard_message_codec_read_value, so that a
// message cannot exhaust the stack however deeply it nests: a value that is
// not inside a list or map is at level 1. The same bound as the Windows
// stand-in's serializer.
constexpr int kFlStandardCodecMaxNestingDepth = 128;

// TRUE when `offset` is the end of `buffer`; else FALSE with `error` set
// (FL_MESSAGE_CODEC_ERROR_ADDITIONAL_DATA).
gboolean fl_standard_message_codec_check_end(GBytes* buffer,
                                             size_t offset,
                                             GError** error);

#endif  // CORVANE_HOST_LINUX_SRC_FL_STANDARD_MESSAGE_CODEC_PRIVATE_H_
