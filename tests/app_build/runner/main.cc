// An app's runner reduced to what shows that the plugin built by the app's
// own build works: the loader resolves the plugin DLL's entry point, the
// registration sets the plugin's channels up on an engine, and a method
// call on the plugin's channel is answered. Prints one line per step and
// exits 0 only when every step holds.

#include <windows.h>

#include <corvane/corvane_plugin.h>
#include <flutter/encodable_value.h>
#include <flutter/method_call.h>
#include <flutter/method_result_functions.h>
#include <flutter/standard_method_codec.h>
#include <standin/engine.h>

#include <cstdio>
#include <memory>
#include <string>
#include <variant>

namespace {

constexpr char kMethodChannel[] = "dev.corvane/corvane";

int Fail(const char* what) {
  std::printf("FAIL: %s\n", what);
  return 1;
}

}  // namespace

int main() {
  HMODULE plugin = GetModuleHandleW(L"corvane_plugin.dll");
  if (plugin == nullptr) {
    return Fail("corvane_plugin.dll is not loaded");
  }
  if (GetProcAddress(plugin, "CorvanePluginRegisterWithRegistrar") == nullptr) {
    return Fail("corvane_plugin.dll has no CorvanePluginRegisterWithRegistrar");
  }
  std::printf("entry point found\n");

  standin::Engine engine;
  CorvanePluginRegisterWithRegistrar(engine.registrar());
  if (!engine.HasHandler(kMethodChannel)) {
    return Fail("registration set no handler on the method channel");
  }
  std::printf("registered\n");

  const flutter::StandardMethodCodec& codec =
      flutter::StandardMethodCodec::GetInstance();
  const std::unique_ptr<std::vector<uint8_t>> call =
      codec.EncodeMethodCall(flutter::MethodCall<flutter::EncodableValue>(
          "getKnownMeetingApps", nullptr));
  const standin::SendOutcome outcome = engine.Send(kMethodChannel, *call);
  if (outcome.replies.size() != 1) {
    return Fail("the method call was not answered exactly once");
  }

  size_t app_count = 0;
  bool answered = false;
  flutter::MethodResultFunctions<flutter::EncodableValue> result(
      [&](const flutter::EncodableValue* value) {
        const auto* apps =
            value ? std::get_if<flutter::EncodableList>(value) : nullptr;
        if (apps != nullptr) {
          app_count = apps->size();
          answered = true;
        }
      },
      nullptr, nullptr);
  const standin::Bytes& reply = outcome.replies.front();
  if (!codec.DecodeAndProcessResponseEnvelope(reply.data(), reply.size(),
                                              &result) ||
      !answered || app_count == 0) {
    return Fail("getKnownMeetingApps did not answer a list of apps");
  }
  std::printf("getKnownMeetingApps answered %zu apps\n", app_count);
  return 0;
}
