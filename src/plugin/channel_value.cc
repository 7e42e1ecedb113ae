/*
 * Looks up a map entry by key without copying it.
 */
#include "src/plugin/channel_value.h"

namespace corvane {

const ChannelValue* ChannelValue::Find(const std::string& key) const {
  const Map* map = AsMap();
  if (map == nullptr) {
    return nullptr;
  }
  const auto it = map->find(key);
  // The pointer is valid only while that entry lives.
  return it == map->end() ? nullptr : &it->second;
}

}  // namespace corvane
