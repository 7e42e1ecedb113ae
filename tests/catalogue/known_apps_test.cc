/*
 * Pins the two built-in tables that map a process image name to a meeting app's display name. Each
 * test fills an empty KnownAppMap through AddDefaultKnownApps or AddLinuxDefaultKnownApps and then
 * looks at the result, so no state passes between tests. Together they hold the tables to exact,
 * case-sensitive keys and to the same set of apps on both platforms.
 */
#include "src/catalogue/known_apps.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace corvane {
namespace {

TEST(KnownAppsTest, DefaultsHoldFourteenExactKeys) {
  KnownAppMap apps;
  AddDefaultKnownApps(apps);
  const KnownAppMap expected = {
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
  };
  // Comparing whole maps makes a missing, an extra and a renamed entry fail alike.
  EXPECT_EQ(apps, expected);
  // The map does not show the order of the table behind it, so its two ends are checked on the
  // array itself.
  EXPECT_EQ(kDefaultKnownApps.front().image_name, std::u16string(u"Zoom.exe"));
  EXPECT_EQ(kDefaultKnownApps.back().image_name, std::u16string(u"Skype.exe"));
}

// The same apps under the names the Linux probe gives them: each display
// name is one of the Windows table's, every app of it has a Linux name, and
// no name is a Windows one or listed twice.
TEST(KnownAppsTest, LinuxDefaultsNameTheSameApps) {
  KnownAppMap windows;
  AddDefaultKnownApps(windows);
  KnownAppMap linux_apps;
  AddLinuxDefaultKnownApps(linux_apps);
  // A name listed twice would collapse into one map entry and leave the map smaller than the
  // table.
  EXPECT_EQ(linux_apps.size(), kLinuxDefaultKnownApps.size());
  std::set<std::u16string> windows_names;
  for (const auto& [image_name, display_name] : windows) {
    windows_names.insert(display_name);
  }
  std::set<std::u16string> linux_names;
  for (const auto& [image_name, display_name] : linux_apps) {
    EXPECT_EQ(windows_names.count(display_name), 1u);
    EXPECT_EQ(windows.count(image_name), 0u);
    linux_names.insert(display_name);
  }
  // The loop showed that each Linux display name exists on Windows; set equality adds the other
  // direction, that no Windows app is left out.
  EXPECT_EQ(linux_names, windows_names);
  EXPECT_EQ(linux_apps.at(u"zoom"), u"Zoom");
  EXPECT_EQ(linux_apps.at(u"chrome"), u"Google Meet");
  EXPECT_EQ(linux_apps.at(u"teams-for-linux"), u"Microsoft Teams");
}

TEST(KnownAppsTest, KeysCompareWithCase) {
  KnownAppMap apps;
  AddDefaultKnownApps(apps);
  for (const char16_t* absent :
       {u"ZOOM.EXE", u"Slack.exe", u"teams.exe", u"discord.exe", u"Zoom",
        u"C:\\Program Files\\Zoom\\Zoom.exe", u""}) {
    EXPECT_EQ(apps.count(absent), 0u) << std::string(absent, absent + 3);
  }
  EXPECT_EQ(apps.count(u"zoom.exe"), 1u);
  EXPECT_EQ(apps.count(u"slack.exe"), 1u);
}

TEST(KnownAppsTest, AddingReplacesOnlyThatKey) {
  KnownAppMap apps;
  AddDefaultKnownApps(apps);
  apps[u"Zoom.exe"] = u"Zoom Workplace";
  // Still 14: the assignment overwrote the entry for "Zoom.exe", and "zoom.exe" is a separate key.
  EXPECT_EQ(apps.size(), 14u);
  EXPECT_EQ(apps.at(u"zoom.exe"), u"Zoom");
  apps[u"obs64.exe"] = u"OBS";
  apps[u"obs64.exe"] = u"OBS Studio";
  EXPECT_EQ(apps.size(), 15u);
  EXPECT_EQ(apps.at(u"obs64.exe"), u"OBS Studio");
}

TEST(KnownAppsTest, CopiesAreIndependent) {
  KnownAppMap master;
  AddDefaultKnownApps(master);
  const KnownAppMap copy = master;
  master[u"new.exe"] = u"New";
  master[u"Zoom.exe"] = u"Changed";
  EXPECT_EQ(copy.size(), 14u);
  EXPECT_EQ(copy.at(u"Zoom.exe"), u"Zoom");
}

}  // namespace
}  // namespace corvane
