#ifndef CORVANE_SRC_CATALOGUE_KNOWN_APPS_H_
#define CORVANE_SRC_CATALOGUE_KNOWN_APPS_H_

#include <array>
#include <unordered_map>
#include <unordered_set>

#include "src/catalogue/utf16_string.h"

namespace corvane {

// Process image base name -> display name shown to the Dart side.
using KnownAppMap = std::unordered_map<Utf16String, Utf16String>;

// Image base names that a detection pass found active.
using ActiveAppSet = std::unordered_set<Utf16String>;

struct KnownAppEntry {
  const char16_t* image_name;
  const char16_t* display_name;
};

// The new Teams client (from 2026) records in a child process,
// ms-teams_modulehost.exe, while ms-teams.exe stays idle.
inline constexpr std::array<KnownAppEntry, 14> kDefaultKnownApps = {{
    {u"Zoom.exe", u"Zoom"},
    {u"zoom.exe", u"Zoom"},
    {u"Teams.exe", u"Microsoft Teams"},
    {u"ms-teams.exe", u"Microsoft Teams"},
    {u"ms-teams_modulehost.exe", u"Microsoft Teams"},
    {u"chrome.exe", u"Google Meet"},
    {u"msedge.exe", u"Google Meet"},
    {u"brave.exe", u"Google Meet"},
    {u"firefox.exe", u"Google Meet"},
    {u"CiscoCollabHost.exe", u"Webex"},
    {u"webexmta.exe", u"Webex"},
    {u"slack.exe", u"Slack Huddle"},
    {u"Discord.exe", u"Discord"},
    {u"Skype.exe", u"Skype"},
}};

// Assigns every default entry to `apps` (a present key gets the default
// display name back).
void AddDefaultKnownApps(KnownAppMap& apps);

}  // namespace corvane

#endif  // CORVANE_SRC_CATALOGUE_KNOWN_APPS_H_
