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

// Whether two image names name the same program: exactly equal on Linux,
// whose file names have case; on Windows equal without case, as the system
// compares file names. The containers above keep their keys as given
// (listed as added) and are searched with one of these.
using SameNameFunction = bool (*)(const Utf16String&, const Utf16String&);

bool SameNameExactly(const Utf16String& a, const Utf16String& b);

// The table's entry for `name`: its own key when the table holds it, else
// the lowest key that `same_name` finds equal to it (so that one name finds
// one entry, whatever the table's order); end() when there is none.
KnownAppMap::const_iterator FindKnownApp(const KnownAppMap& table,
                                         const Utf16String& name,
                                         SameNameFunction same_name);

// Whether `names` holds `name` or, by `same_name`, one equal to it.
bool HoldsName(const ActiveAppSet& names,
               const Utf16String& name,
               SameNameFunction same_name);

// A browser records for a meeting in one of its tabs, but also for
// dictation, a voice search or a site's voice note; with calls told apart
// by their two-way audio, it counts only while it also plays.
enum class AppKind { kMeetingApp, kBrowser };

struct KnownAppEntry {
  const char16_t* image_name;
  const char16_t* display_name;
  AppKind kind;
};

// The new Teams client (from 2026) records in a child process,
// ms-teams_modulehost.exe, while ms-teams.exe stays idle.
inline constexpr std::array<KnownAppEntry, 14> kDefaultKnownApps = {{
    {u"Zoom.exe", u"Zoom", AppKind::kMeetingApp},
    {u"zoom.exe", u"Zoom", AppKind::kMeetingApp},
    {u"Teams.exe", u"Microsoft Teams", AppKind::kMeetingApp},
    {u"ms-teams.exe", u"Microsoft Teams", AppKind::kMeetingApp},
    {u"ms-teams_modulehost.exe", u"Microsoft Teams", AppKind::kMeetingApp},
    {u"chrome.exe", u"Google Meet", AppKind::kBrowser},
    {u"msedge.exe", u"Google Meet", AppKind::kBrowser},
    {u"brave.exe", u"Google Meet", AppKind::kBrowser},
    {u"firefox.exe", u"Google Meet", AppKind::kBrowser},
    {u"CiscoCollabHost.exe", u"Webex", AppKind::kMeetingApp},
    {u"webexmta.exe", u"Webex", AppKind::kMeetingApp},
    {u"slack.exe", u"Slack Huddle", AppKind::kMeetingApp},
    {u"Discord.exe", u"Discord", AppKind::kMeetingApp},
    {u"Skype.exe", u"Skype", AppKind::kMeetingApp},
}};

// The same apps on Linux, named as the Linux probe names a process: the
// base name of /proc/<pid>/exe, the real program after every symlink and
// launcher script, or, for a client in a PID namespace of its own (Flatpak,
// a container), the base name of its own /proc/self/exe that libpulse
// reports. The names come from how each vendor's or distribution's package
// lays out its files; they are not checked here against a running copy of
// each app:
//  - zoom: /opt/zoom/zoom. /usr/bin/zoom leads to /opt/zoom/ZoomLauncher,
//    which only starts zoom and never records, so it is not listed.
//  - chrome: /opt/google/chrome/chrome (google-chrome is a script that runs
//    it); Ubuntu's Chromium snap also runs a program named chrome.
//    chromium: Debian's and Arch's /usr/lib/chromium/chromium;
//    chromium-browser: Fedora's /usr/lib64/chromium-browser/. Chromium and
//    Electron apps record from their audio service process, which runs the
//    same program as the browser or app itself.
//  - msedge: /opt/microsoft/msedge/msedge; brave: /opt/brave.com/brave/brave.
//  - firefox: /usr/lib/firefox/firefox, Mozilla's own builds alike;
//    firefox-esr: Debian's /usr/lib/firefox-esr/firefox-esr.
//  - slack: /usr/lib/slack/slack; Discord: /usr/share/discord/Discord.
//  - teams-for-linux: the community client; Microsoft retired its own Linux
//    client (program "teams", /usr/share/teams/teams) in 2022, but old
//    installs may still run it.
//  - skypeforlinux: /usr/share/skypeforlinux/skypeforlinux (Skype itself
//    closed in 2025).
//  - CiscoCollabHost: the Webex app, /opt/Webex/bin/CiscoCollabHost.
// A distribution may repackage an app under another name; getCaptureSessions
// shows the name to add then.
inline constexpr std::array<KnownAppEntry, 14> kLinuxDefaultKnownApps = {{
    {u"zoom", u"Zoom", AppKind::kMeetingApp},
    {u"chrome", u"Google Meet", AppKind::kBrowser},
    {u"chromium", u"Google Meet", AppKind::kBrowser},
    {u"chromium-browser", u"Google Meet", AppKind::kBrowser},
    {u"msedge", u"Google Meet", AppKind::kBrowser},
    {u"brave", u"Google Meet", AppKind::kBrowser},
    {u"firefox", u"Google Meet", AppKind::kBrowser},
    {u"firefox-esr", u"Google Meet", AppKind::kBrowser},
    {u"slack", u"Slack Huddle", AppKind::kMeetingApp},
    {u"Discord", u"Discord", AppKind::kMeetingApp},
    {u"teams-for-linux", u"Microsoft Teams", AppKind::kMeetingApp},
    {u"teams", u"Microsoft Teams", AppKind::kMeetingApp},
    {u"skypeforlinux", u"Skype", AppKind::kMeetingApp},
    {u"CiscoCollabHost", u"Webex", AppKind::kMeetingApp},
}};

// Assigns every default entry to `apps` (a present key gets the default
// display name back): the Windows names.
void AddDefaultKnownApps(KnownAppMap& apps);

// The same with the Linux names.
void AddLinuxDefaultKnownApps(KnownAppMap& apps);

// The image names of the browsers among the defaults, Windows' and
// Linux's.
ActiveAppSet DefaultBrowsers();
ActiveAppSet LinuxDefaultBrowsers();

}  // namespace corvane

#endif  // CORVANE_SRC_CATALOGUE_KNOWN_APPS_H_
