// Stands in for a meeting application: the DLL host test starts copies of
// this program under names such as Zoom.exe and scripts audio sessions that
// carry their process ids. It does nothing but wait to be terminated; the
// deadline ends it even if its host died without doing so, so a failed run
// never leaves it behind.

#include <windows.h>

namespace {

constexpr DWORD kDeadlineMs = 60000;

}  // namespace

int main() {
  Sleep(kDeadlineMs);
  return 0;
}
