#include "host/engine/stand_in_engine.h"

StandInEngine::StandInEngine()
    : messenger_(new FlutterDesktopMessenger()), registrar_(messenger_) {}

StandInEngine::~StandInEngine() {
  DestroyRegistrar();
  messenger_->Release();
}

void StandInEngine::DestroyRegistrar() {
  // As Flutter's engine shuts down: the messenger is cut off first, so that
  // what a destruction handler calls on it meets no engine. The handle stays
  // valid while its destruction handlers run, as they are given it; it reads
  // as gone only afterwards.
  messenger_->CutOff();
  registrar_.Destroy();
  registrar_alive_ = false;
}
