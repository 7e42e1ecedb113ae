#ifndef CORVANE_SRC_EMBEDDING_LINUX_FL_VALUE_CONVERSION_H_
#define CORVANE_SRC_EMBEDDING_LINUX_FL_VALUE_CONVERSION_H_

#include <flutter_linux/flutter_linux.h>

#include "src/plugin/channel_value.h"

namespace corvane {

// flutter_linux's values as the protocol reads them: byte and typed lists
// and custom values as Other, map entries under keys that are not strings
// left out (of two entries under one key, the first, as
// fl_value_lookup_string finds it). `value` is borrowed; null reads as
// null. Platform thread only, as every FlValue is.
ChannelValue ToChannelValue(FlValue* value);

// A new FlValue (the caller owns the reference) holding `value`, with map
// entries in the protocol's order of keys. Platform thread only.
FlValue* ToFlValue(const ChannelValue& value);

}  // namespace corvane

#endif  // CORVANE_SRC_EMBEDDING_LINUX_FL_VALUE_CONVERSION_H_
