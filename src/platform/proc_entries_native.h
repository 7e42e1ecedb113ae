#ifndef CORVANE_SRC_PLATFORM_PROC_ENTRIES_NATIVE_H_
#define CORVANE_SRC_PLATFORM_PROC_ENTRIES_NATIVE_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace corvane {

// What the Linux probes read of /proc, and of process ids they are told.

// A process id written as text (a /proc entry's name, or what a client says
// about itself): only a plain decimal number that fits a process id counts;
// anything else, null included, is 0, "cannot be told".
uint32_t ParseProcessId(const char* text);

// The kernel appends this to /proc/<pid>/exe once the executable's file is
// gone, which is what a package upgrade does to a running browser or meeting
// client.
inline constexpr char kDeletedSuffix[] = " (deleted)";
inline constexpr size_t kDeletedSuffixLength = sizeof(kDeletedSuffix) - 1;

// Whether `name` ends with kDeletedSuffix (and has something before it).
bool HasDeletedSuffix(const std::string& name);

// The base name of <proc_folder>/<pid>/exe ("/proc" names the system's own),
// as bytes, or an empty string when it cannot be read: no such process, one
// of another user, one whose memory has gone while it exits, or a program
// whose path does not fit PATH_MAX. A deleted executable keeps its name: the
// process is still that application. The link count of the open file tells
// such a file apart from one whose name really ends with the suffix.
std::string ExecutableBaseName(const std::string& proc_folder,
                               uint32_t process_id);

}  // namespace corvane

#endif  // CORVANE_SRC_PLATFORM_PROC_ENTRIES_NATIVE_H_
