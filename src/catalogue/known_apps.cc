#include "src/catalogue/known_apps.h"

namespace corvane {

namespace {

template <typename Entries>
void Assign(const Entries& entries, KnownAppMap& apps) {
  for (const KnownAppEntry& entry : entries) {
    apps[entry.image_name] = entry.display_name;
  }
}

}  // namespace

void AddDefaultKnownApps(KnownAppMap& apps) {
  Assign(kDefaultKnownApps, apps);
}

void AddLinuxDefaultKnownApps(KnownAppMap& apps) {
  Assign(kLinuxDefaultKnownApps, apps);
}

}  // namespace corvane
