/*
 * Writes diagnostic lines to stderr, flushing each at once, unless a process-wide atomic flag,
 * settable from any thread, silences them.
 */
#include "standin/wrapper_diagnostics.h"

#include <atomic>
#include <cstdio>

namespace standin {

namespace {

std::atomic<bool> g_silent{false};

}  // namespace

void WriteWrapperDiagnostic(const std::string& line) {
  if (g_silent.load()) {
    return;
  }
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

void SilenceWrapperDiagnostics(bool silent) {
  g_silent.store(silent);
}

}  // namespace standin
