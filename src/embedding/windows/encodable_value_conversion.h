#ifndef CORVANE_SRC_EMBEDDING_WINDOWS_ENCODABLE_VALUE_CONVERSION_H_
#define CORVANE_SRC_EMBEDDING_WINDOWS_ENCODABLE_VALUE_CONVERSION_H_

#include <flutter/encodable_value.h>

#include "src/plugin/channel_value.h"

namespace corvane {

// The client wrapper's values as the protocol reads them: 32- and 64-bit
// integers alike, byte and typed lists and custom values as Other, map
// entries under keys that are not strings left out.
ChannelValue ToChannelValue(const flutter::EncodableValue& value);

// The protocol's values as the wrapper sends them: an integer as int32
// when it fits, int64 otherwise, which is how the standard codec writes a
// Dart int.
flutter::EncodableValue ToEncodableValue(const ChannelValue& value);

}  // namespace corvane

#endif  // CORVANE_SRC_EMBEDDING_WINDOWS_ENCODABLE_VALUE_CONVERSION_H_
