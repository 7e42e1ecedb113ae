#ifndef CORVANE_HOST_LINUX_SRC_FL_VALUE_PRIVATE_H_
#define CORVANE_HOST_LINUX_SRC_FL_VALUE_PRIVATE_H_

#include "flutter_linux/fl_value.h"

// Appends an entry to a map, taking `key` and `value`, without looking for
// the key first: for a caller that knows it is new (the decoder, which has
// checked with a hash set), so that building a map of n entries costs n and
// not the n * n of fl_value_set_take.
void fl_value_map_append_take(FlValue* map, FlValue* key, FlValue* value);

#endif  // CORVANE_HOST_LINUX_SRC_FL_VALUE_PRIVATE_H_
