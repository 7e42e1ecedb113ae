#include "tools/corvane_watch/linux_app_names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "src/catalogue/known_apps.h"
#include "src/catalogue/text_conversion.h"

namespace corvane {
namespace watch {
namespace {

// Each Linux name borrows the display name of a default entry, so a
// counterpart that is not one would drop the Linux name silently.
TEST(LinuxAppNamesTest, EachCounterpartIsADefaultAndNoNameClashes) {
  std::set<std::string> defaults;
  for (const KnownAppEntry& entry : kDefaultKnownApps) {
    defaults.insert(Utf8FromUtf16(entry.image_name));
  }
  std::set<std::string> linux_names;
  for (const LinuxAppName& name : kLinuxAppNames) {
    EXPECT_EQ(defaults.count(name.windows_name), 1u) << name.windows_name;
    EXPECT_EQ(defaults.count(name.linux_name), 0u) << name.linux_name;
    EXPECT_TRUE(linux_names.insert(name.linux_name).second) << name.linux_name;
  }
}

}  // namespace
}  // namespace watch
}  // namespace corvane
