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

bool SameNameExactly(const Utf16String& a, const Utf16String& b) {
  return a == b;
}

KnownAppMap::const_iterator FindKnownApp(const KnownAppMap& table,
                                         const Utf16String& name,
                                         SameNameFunction same_name) {
  const auto exact = table.find(name);
  if (exact != table.end() || same_name == nullptr ||
      same_name == &SameNameExactly) {
    return exact;
  }
  auto found = table.end();
  for (auto entry = table.begin(); entry != table.end(); ++entry) {
    if (same_name(entry->first, name) &&
        (found == table.end() || entry->first < found->first)) {
      found = entry;
    }
  }
  return found;
}

bool HoldsName(const ActiveAppSet& names,
               const Utf16String& name,
               SameNameFunction same_name) {
  if (names.count(name) != 0) {
    return true;
  }
  if (same_name == nullptr || same_name == &SameNameExactly) {
    return false;
  }
  for (const Utf16String& held : names) {
    if (same_name(held, name)) {
      return true;
    }
  }
  return false;
}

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
