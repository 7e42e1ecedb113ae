#ifndef CORVANE_HOST_ENGINE_STAND_IN_ENGINE_H_
#define CORVANE_HOST_ENGINE_STAND_IN_ENGINE_H_

#include "host/engine/flutter_desktop_messenger.h"
#include "host/engine/flutter_desktop_plugin_registrar.h"
#include "standin/engine.h"

// One engine with one registrar. The registrar and its messenger stay in
// memory until the engine goes, even once the registrar is destroyed, so that
// a plugin that keeps a stale handle reaches a messenger that ignores it
// rather than freed memory; the messenger stays longer while whoever may
// still answer a message holds a reference to it.
struct StandInEngine {
 public:
  StandInEngine();
  ~StandInEngine();

  StandInEngine(const StandInEngine&) = delete;
  StandInEngine& operator=(const StandInEngine&) = delete;

  // Null once the registrar has been destroyed.
  FlutterDesktopPluginRegistrar* registrar() {
    return registrar_alive_ ? &registrar_ : nullptr;
  }

  FlutterDesktopMessenger* messenger() { return messenger_; }

  void DestroyRegistrar();

 private:
  // The engine's reference.
  FlutterDesktopMessenger* const messenger_;
  FlutterDesktopPluginRegistrar registrar_;
  bool registrar_alive_ = true;
};

#endif  // CORVANE_HOST_ENGINE_STAND_IN_ENGINE_H_
