#ifndef CORVANE_TOOLS_CORVANE_WATCH_LINUX_APP_NAMES_H_
#define CORVANE_TOOLS_CORVANE_WATCH_LINUX_APP_NAMES_H_

#include <array>

namespace corvane {
namespace watch {

// The plugin's table holds Windows image names, which no Linux process has,
// so on Linux corvane-watch adds the image names of the same apps, each
// with the display name that the table gives its Windows counterpart.
struct LinuxAppName {
  const char* linux_name;
  const char* windows_name;  // an entry of kDefaultKnownApps
};

// The Linux probe names a process by the base name of /proc/<pid>/exe, the
// real program after every symlink and launcher script, or, for a client in
// a PID namespace of its own (Flatpak, a container), by the base name of
// its own /proc/self/exe that libpulse reports. The names below come
// from how each vendor's or Debian's package lays out its files; they are
// not checked here against a running copy of each app, and a distribution
// may repackage an app under another name (--sessions shows the name to
// --add then). Chromium and Electron apps record from their audio service
// process, which runs the same program as the browser or app itself.
//  - zoom: /opt/zoom/zoom. /usr/bin/zoom leads to /opt/zoom/ZoomLauncher,
//    which only starts zoom and never records, so it is not listed.
//  - chrome: /opt/google/chrome/chrome (google-chrome is a script that runs
//    it); Ubuntu's Chromium snap also runs a program named chrome.
//  - chromium: Debian's and Arch's /usr/lib/chromium/chromium;
//    chromium-browser: Fedora's /usr/lib64/chromium-browser/.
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
inline constexpr std::array<LinuxAppName, 14> kLinuxAppNames = {{
    {"zoom", "Zoom.exe"},
    {"chrome", "chrome.exe"},
    {"chromium", "chrome.exe"},
    {"chromium-browser", "chrome.exe"},
    {"msedge", "msedge.exe"},
    {"brave", "brave.exe"},
    {"firefox", "firefox.exe"},
    {"firefox-esr", "firefox.exe"},
    {"slack", "slack.exe"},
    {"Discord", "Discord.exe"},
    {"teams-for-linux", "Teams.exe"},
    {"teams", "Teams.exe"},
    {"skypeforlinux", "Skype.exe"},
    {"CiscoCollabHost", "CiscoCollabHost.exe"},
}};

}  // namespace watch
}  // namespace corvane

#endif  // CORVANE_TOOLS_CORVANE_WATCH_LINUX_APP_NAMES_H_
