#ifndef CORVANE_TESTS_CODEC_CODEC_TEST_SUPPORT_H_
#define CORVANE_TESTS_CODEC_CODEC_TEST_SUPPORT_H_

#include <flutter/encodable_value.h>
#include <flutter/method_result.h>

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

namespace flutter {

// Readable failure messages for values, found by GoogleTest through ADL.
inline void PrintTo(const EncodableValue& value, std::ostream* out) {
  switch (value.index()) {
    case 0:
      *out << "null";
      return;
    case 1:
      *out << (std::get<bool>(value) ? "true" : "false");
      return;
    case 2:
      *out << "int32 " << std::get<int32_t>(value);
      return;
    case 3:
      *out << "int64 " << std::get<int64_t>(value);
      return;
    case 4:
      *out << "double " << std::get<double>(value);
      return;
    case 5:
      *out << '"' << std::get<std::string>(value) << '"';
      return;
    case 10: {
      *out << '[';
      for (const EncodableValue& element : std::get<EncodableList>(value)) {
        PrintTo(element, out);
        *out << ", ";
      }
      *out << ']';
      return;
    }
    case 11: {
      *out << '{';
      for (const auto& [key, element] : std::get<EncodableMap>(value)) {
        PrintTo(key, out);
        *out << ": ";
        PrintTo(element, out);
        *out << ", ";
      }
      *out << '}';
      return;
    }
    default:
      *out << "alternative " << value.index();
  }
}

}  // namespace flutter

namespace codec_test {

using Bytes = std::vector<uint8_t>;

// Appends element by element, here and below: GCC 12 at -O3 reports false
// overflows for range inserts into short vectors.
inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) {
    for (uint8_t byte : part) {
      all.push_back(byte);
    }
  }
  return all;
}

// The encoding of a string value shorter than 254 bytes: type 7, the size in
// one byte, the bytes.
inline Bytes Str(const std::string& text) {
  Bytes bytes = {7, static_cast<uint8_t>(text.size())};
  for (char c : text) {
    bytes.push_back(static_cast<uint8_t>(c));
  }
  return bytes;
}

inline Bytes Zeros(size_t count) {
  return Bytes(count, 0);
}

// What a method result was told.
struct Outcome {
  enum class Kind { kNone, kSuccess, kError, kNotImplemented };
  Kind kind = Kind::kNone;
  int calls = 0;
  bool has_value = false;  // a value, or error details, was passed
  flutter::EncodableValue value;
  std::string error_code;
  std::string error_message;
};

class RecordingResult : public flutter::MethodResult<flutter::EncodableValue> {
 public:
  const Outcome& outcome() const { return outcome_; }

 protected:
  void SuccessInternal(const flutter::EncodableValue* result) override {
    Record(Outcome::Kind::kSuccess, result);
  }
  void ErrorInternal(const std::string& code,
                     const std::string& message,
                     const flutter::EncodableValue* details) override {
    Record(Outcome::Kind::kError, details);
    outcome_.error_code = code;
    outcome_.error_message = message;
  }
  void NotImplementedInternal() override {
    Record(Outcome::Kind::kNotImplemented, nullptr);
  }

 private:
  void Record(Outcome::Kind kind, const flutter::EncodableValue* value) {
    outcome_.kind = kind;
    ++outcome_.calls;
    outcome_.has_value = value != nullptr;
    if (value) {
      outcome_.value = *value;
    }
  }

  Outcome outcome_;
};

}  // namespace codec_test

#endif  // CORVANE_TESTS_CODEC_CODEC_TEST_SUPPORT_H_
