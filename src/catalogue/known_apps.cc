#include "src/catalogue/known_apps.h"

namespace corvane {

void AddDefaultKnownApps(KnownAppMap& apps) {
  for (const KnownAppEntry& entry : kDefaultKnownApps) {
    apps[entry.image_name] = entry.display_name;
  }
}

}  // namespace corvane
