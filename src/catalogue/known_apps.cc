/*
 * Copies the built-in app tables into a caller's name map and picks out their browsers, with one
 * template for each job shared by the Windows and Linux tables.
 */
#include "src/catalogue/known_apps.h"

namespace corvane {

namespace {

template <typename Entries>
void Assign(const Entries& entries, KnownAppMap& apps) {
  for (const KnownAppEntry& entry : entries) {
    apps[entry.image_name] = entry.display_name;
  }
}

template <typename Entries>
ActiveAppSet BrowsersOf(const Entries& entries) {
  ActiveAppSet browsers;
  for (const KnownAppEntry& entry : entries) {
    // Four of the 14 Windows entries pass, chrome.exe to firefox.exe, and seven of the 14 Linux
    // ones.
    if (entry.kind == AppKind::kBrowser) {
      browsers.insert(entry.image_name);
    }
  }
  return browsers;
}

}  // namespace

void AddDefaultKnownApps(KnownAppMap& apps) {
  Assign(kDefaultKnownApps, apps);
}

void AddLinuxDefaultKnownApps(KnownAppMap& apps) {
  Assign(kLinuxDefaultKnownApps, apps);
}

ActiveAppSet DefaultBrowsers() {
  return BrowsersOf(kDefaultKnownApps);
}

ActiveAppSet LinuxDefaultBrowsers() {
  return BrowsersOf(kLinuxDefaultKnownApps);
}

}  // namespace corvane
