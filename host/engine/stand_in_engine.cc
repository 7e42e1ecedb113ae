#include "host/engine/stand_in_engine.h"

StandInEngine::StandInEngine()
    : messenger_(new FlutterDesktopMessenger()), registrar_(messenger_) {}

StandInEngine::~StandInEngine() {
  DestroyRegistrar();
  messenger_->Release();
}

void StandInEngine::DestroyRegistrar() {
  // The handle stays valid while its destruction handlers run, as they are
  // given it; it reads as gone only afterwards.
  registrar_.Destroy();
  registrar_alive_ = false;
}
