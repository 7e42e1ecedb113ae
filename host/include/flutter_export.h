#ifndef CORVANE_HOST_INCLUDE_FLUTTER_EXPORT_H_
#define CORVANE_HOST_INCLUDE_FLUTTER_EXPORT_H_

// Marks the engine's C functions: exported while the engine library itself is
// built, imported by its users on Windows.
#ifdef _WIN32
#ifdef FLUTTER_DESKTOP_LIBRARY
#define FLUTTER_EXPORT __declspec(dllexport)
#else
#define FLUTTER_EXPORT __declspec(dllimport)
#endif
#else
#define FLUTTER_EXPORT __attribute__((visibility("default")))
#endif

#endif  // CORVANE_HOST_INCLUDE_FLUTTER_EXPORT_H_
