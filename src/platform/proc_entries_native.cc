#include "src/platform/proc_entries_native.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane {

uint32_t ParseProcessId(const char* text) {
  if (text == nullptr || *text == '\0') {
    return 0;
  }
  uint64_t value = 0;
  for (const char* digit = text; *digit != '\0'; ++digit) {
    if (*digit < '0' || *digit > '9') {
      return 0;
    }
    value = value * 10 + static_cast<uint64_t>(*digit - '0');
    if (value > UINT32_MAX) {
      return 0;
    }
  }
  return static_cast<uint32_t>(value);
}

bool HasDeletedSuffix(const std::string& name) {
  return name.size() > kDeletedSuffixLength &&
         name.compare(name.size() - kDeletedSuffixLength, kDeletedSuffixLength,
                      kDeletedSuffix) == 0;
}

std::string ExecutableBaseName(const std::string& proc_folder,
                               uint32_t process_id) {
  if (process_id == 0) {
    return std::string();
  }
  const std::string link =
      proc_folder + "/" + std::to_string(process_id) + "/exe";
  char buffer[PATH_MAX];
  const ssize_t length = readlink(link.c_str(), buffer, sizeof(buffer));
  // readlink cuts a long path silently; a full buffer may be such a cut.
  if (length <= 0 || static_cast<size_t>(length) >= sizeof(buffer)) {
    return std::string();
  }
  std::string path(buffer, static_cast<size_t>(length));
  struct stat file_info;
  if (HasDeletedSuffix(path) && stat(link.c_str(), &file_info) == 0 &&
      file_info.st_nlink == 0) {
    path.resize(path.size() - kDeletedSuffixLength);
  }
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return std::string();
  }
  return path.substr(slash + 1);
}

}  // namespace corvane
