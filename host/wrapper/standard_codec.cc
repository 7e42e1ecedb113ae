#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "byte_buffer_streams.h"
#include "flutter/standard_codec_serializer.h"
#include "flutter/standard_message_codec.h"
#include "flutter/standard_method_codec.h"

namespace flutter {

namespace {

// The type bytes of the format. kLargeInt is never written; a reader takes
// it as a string, which is how the format once carried big integers.
enum class EncodedType : uint8_t {
  kNull = 0,
  kTrue = 1,
  kFalse = 2,
  kInt32 = 3,
  kInt64 = 4,
  kLargeInt = 5,
  kFloat64 = 6,
  kString = 7,
  kUInt8List = 8,
  kInt32List = 9,
  kInt64List = 10,
  kFloat64List = 11,
  kList = 12,
  kMap = 13,
  kFloat32List = 14,
};

constexpr uint8_t kEnvelopeSuccess = 0;
constexpr uint8_t kEnvelopeError = 1;

// A stream other than the codecs' own cannot tell how many bytes it holds,
// so from it bytes are read in steps of this size, and what is allocated
// follows what the input actually holds rather than the size it claims.
constexpr size_t kReadChunkSize = 64 * 1024;

// How many ReadValue calls are active on this thread. Kept per thread, not
// per stream, because ReadValueOfType (which a derived serializer overrides)
// recurses through ReadValue and has no place to carry it.
thread_local int g_read_depth = 0;

// Checks a claimed element count against what the stream holds, when the
// stream can tell: each element takes at least `min_bytes`, so a count that
// needs more than is left fails here, before anything is allocated. Returns
// how many elements the input is known to hold (0 when unknown).
size_t CheckedCount(size_t count, size_t min_bytes, ByteStreamReader* stream) {
  const auto* buffer = dynamic_cast<const ByteBufferStreamReader*>(stream);
  if (!buffer) {
    return 0;
  }
  if (count > buffer->remaining() / min_bytes) {
    throw std::out_of_range("Size past the end of the message");
  }
  return count;
}

class ReadDepthGuard {
 public:
  ReadDepthGuard() {
    if (g_read_depth >= StandardCodecSerializer::kMaxNestingDepth) {
      throw std::invalid_argument("Message nested too deeply");
    }
    ++g_read_depth;
  }
  ~ReadDepthGuard() { --g_read_depth; }

  ReadDepthGuard(const ReadDepthGuard&) = delete;
  ReadDepthGuard& operator=(const ReadDepthGuard&) = delete;
};

void WriteType(EncodedType type, ByteStreamWriter* stream) {
  stream->WriteByte(static_cast<uint8_t>(type));
}

// Reserving up front is safe for a run of bytes or numbers: it holds no
// further values, so only one is being read at any time, and CheckedCount
// has tied its size to the input.
template <typename Bytes>
Bytes ReadByteRun(size_t size, ByteStreamReader* stream) {
  Bytes bytes;
  bytes.reserve(CheckedCount(size, 1, stream));
  while (bytes.size() < size) {
    size_t start = bytes.size();
    size_t chunk = std::min(size - start, kReadChunkSize);
    bytes.resize(start + chunk);
    stream->ReadBytes(reinterpret_cast<uint8_t*>(&bytes[start]), chunk);
  }
  return bytes;
}

float ReadFloat(ByteStreamReader* stream) {
  uint32_t bits = static_cast<uint32_t>(stream->ReadInt32());
  float value;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

void WriteFloat(float value, ByteStreamWriter* stream) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  stream->WriteInt32(static_cast<int32_t>(bits));
}

template <typename Element, typename ReadElement>
std::vector<Element> ReadNumberList(size_t size,
                                    ByteStreamReader* stream,
                                    ReadElement read_element) {
  std::vector<Element> elements;
  if (size > 0) {
    stream->ReadAlignment(sizeof(Element));
  }
  elements.reserve(CheckedCount(size, sizeof(Element), stream));
  for (size_t i = 0; i < size; ++i) {
    elements.push_back(read_element(stream));
  }
  return elements;
}

template <typename Element, typename WriteElement>
void WriteNumberList(const std::vector<Element>& elements,
                     ByteStreamWriter* stream,
                     WriteElement write_element) {
  if (!elements.empty()) {
    stream->WriteAlignment(sizeof(Element));
  }
  for (const Element& element : elements) {
    write_element(element, stream);
  }
}

// Everything a decoder throws (the reader's std::out_of_range, the
// serializer's std::invalid_argument, std::bad_alloc, or whatever a derived
// serializer throws) means the same to a caller of a codec: these bytes do
// not decode. Catching all of it here keeps it from reaching the engine.
template <typename Decode>
auto DecodeOrNull(Decode decode) noexcept -> decltype(decode()) {
  try {
    return decode();
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

StandardCodecSerializer::StandardCodecSerializer() = default;

StandardCodecSerializer::~StandardCodecSerializer() = default;

const StandardCodecSerializer& StandardCodecSerializer::GetInstance() {
  // Never destroyed, so that codecs may still use it during exit.
  static const auto* instance = new StandardCodecSerializer();
  return *instance;
}

EncodableValue StandardCodecSerializer::ReadValue(
    ByteStreamReader* stream) const {
  ReadDepthGuard guard;
  uint8_t type = stream->ReadByte();
  return ReadValueOfType(type, stream);
}

EncodableValue StandardCodecSerializer::ReadValueOfType(
    uint8_t type,
    ByteStreamReader* stream) const {
  switch (static_cast<EncodedType>(type)) {
    case EncodedType::kNull:
      return EncodableValue();
    case EncodedType::kTrue:
      return EncodableValue(true);
    case EncodedType::kFalse:
      return EncodableValue(false);
    case EncodedType::kInt32:
      return EncodableValue(stream->ReadInt32());
    case EncodedType::kInt64:
      return EncodableValue(stream->ReadInt64());
    case EncodedType::kFloat64:
      stream->ReadAlignment(8);
      return EncodableValue(stream->ReadDouble());
    case EncodedType::kLargeInt:
    case EncodedType::kString:
      return EncodableValue(ReadByteRun<std::string>(ReadSize(stream), stream));
    case EncodedType::kUInt8List:
      return EncodableValue(
          ReadByteRun<std::vector<uint8_t>>(ReadSize(stream), stream));
    case EncodedType::kInt32List:
      return EncodableValue(ReadNumberList<int32_t>(
          ReadSize(stream), stream,
          [](ByteStreamReader* s) { return s->ReadInt32(); }));
    case EncodedType::kInt64List:
      return EncodableValue(ReadNumberList<int64_t>(
          ReadSize(stream), stream,
          [](ByteStreamReader* s) { return s->ReadInt64(); }));
    case EncodedType::kFloat64List:
      return EncodableValue(ReadNumberList<double>(
          ReadSize(stream), stream,
          [](ByteStreamReader* s) { return s->ReadDouble(); }));
    case EncodedType::kFloat32List:
      return EncodableValue(
          ReadNumberList<float>(ReadSize(stream), stream, ReadFloat));
    // Lists and maps are not reserved: each nesting level would reserve for
    // nearly the same remaining input, multiplying it by the depth. Grown as
    // elements arrive, they hold only what was decoded.
    case EncodedType::kList: {
      size_t size = ReadSize(stream);
      CheckedCount(size, 1, stream);
      EncodableList list;
      for (size_t i = 0; i < size; ++i) {
        list.push_back(ReadValue(stream));
      }
      return EncodableValue(std::move(list));
    }
    case EncodedType::kMap: {
      size_t size = ReadSize(stream);
      CheckedCount(size, 2, stream);
      EncodableMap map;
      for (size_t i = 0; i < size; ++i) {
        EncodableValue key = ReadValue(stream);
        EncodableValue value = ReadValue(stream);
        // Keeping either entry of a repeated key would silently drop the
        // other, so such a map does not decode.
        if (!map.emplace(std::move(key), std::move(value)).second) {
          throw std::invalid_argument("Map with a repeated key");
        }
      }
      return EncodableValue(std::move(map));
    }
  }
  throw std::invalid_argument("Unknown type byte " + std::to_string(type));
}

size_t StandardCodecSerializer::ReadSize(ByteStreamReader* stream) const {
  uint8_t first = stream->ReadByte();
  if (first < 254) {
    return first;
  }
  uint8_t bytes[4] = {};
  size_t length = first == 254 ? 2 : 4;
  stream->ReadBytes(bytes, length);
  size_t size = 0;
  for (size_t i = length; i > 0; --i) {
    size = (size << 8) | bytes[i - 1];
  }
  return size;
}

void StandardCodecSerializer::WriteSize(size_t size,
                                        ByteStreamWriter* stream) const {
  if (size < 254) {
    stream->WriteByte(static_cast<uint8_t>(size));
    return;
  }
  size_t length;
  if (size <= 0xFFFF) {
    stream->WriteByte(254);
    length = 2;
  } else if (size <= 0xFFFFFFFF) {
    stream->WriteByte(255);
    length = 4;
  } else {
    throw std::invalid_argument("Size too large for the message format");
  }
  uint8_t bytes[4];
  for (size_t i = 0; i < length; ++i) {
    bytes[i] = static_cast<uint8_t>(size >> (8 * i));
  }
  stream->WriteBytes(bytes, length);
}

void StandardCodecSerializer::WriteValue(const EncodableValue& value,
                                         ByteStreamWriter* stream) const {
  if (value.IsNull()) {
    WriteType(EncodedType::kNull, stream);
  } else if (const auto* v = std::get_if<bool>(&value)) {
    WriteType(*v ? EncodedType::kTrue : EncodedType::kFalse, stream);
  } else if (const auto* v = std::get_if<int32_t>(&value)) {
    WriteType(EncodedType::kInt32, stream);
    stream->WriteInt32(*v);
  } else if (const auto* v = std::get_if<int64_t>(&value)) {
    WriteType(EncodedType::kInt64, stream);
    stream->WriteInt64(*v);
  } else if (const auto* v = std::get_if<double>(&value)) {
    WriteType(EncodedType::kFloat64, stream);
    stream->WriteAlignment(8);
    stream->WriteDouble(*v);
  } else if (const auto* v = std::get_if<std::string>(&value)) {
    WriteType(EncodedType::kString, stream);
    WriteSize(v->size(), stream);
    stream->WriteBytes(reinterpret_cast<const uint8_t*>(v->data()), v->size());
  } else if (const auto* v = std::get_if<std::vector<uint8_t>>(&value)) {
    WriteType(EncodedType::kUInt8List, stream);
    WriteSize(v->size(), stream);
    stream->WriteBytes(v->data(), v->size());
  } else if (const auto* v = std::get_if<std::vector<int32_t>>(&value)) {
    WriteType(EncodedType::kInt32List, stream);
    WriteSize(v->size(), stream);
    WriteNumberList(*v, stream, [](int32_t element, ByteStreamWriter* s) {
      s->WriteInt32(element);
    });
  } else if (const auto* v = std::get_if<std::vector<int64_t>>(&value)) {
    WriteType(EncodedType::kInt64List, stream);
    WriteSize(v->size(), stream);
    WriteNumberList(*v, stream, [](int64_t element, ByteStreamWriter* s) {
      s->WriteInt64(element);
    });
  } else if (const auto* v = std::get_if<std::vector<double>>(&value)) {
    WriteType(EncodedType::kFloat64List, stream);
    WriteSize(v->size(), stream);
    WriteNumberList(*v, stream, [](double element, ByteStreamWriter* s) {
      s->WriteDouble(element);
    });
  } else if (const auto* v = std::get_if<std::vector<float>>(&value)) {
    WriteType(EncodedType::kFloat32List, stream);
    WriteSize(v->size(), stream);
    WriteNumberList(*v, stream, WriteFloat);
  } else if (const auto* v = std::get_if<EncodableList>(&value)) {
    WriteType(EncodedType::kList, stream);
    WriteSize(v->size(), stream);
    for (const EncodableValue& element : *v) {
      WriteValue(element, stream);
    }
  } else if (const auto* v = std::get_if<EncodableMap>(&value)) {
    WriteType(EncodedType::kMap, stream);
    WriteSize(v->size(), stream);
    for (const auto& [key, element] : *v) {
      WriteValue(key, stream);
      WriteValue(element, stream);
    }
  } else {
    // A CustomEncodableValue: only a derived serializer knows how to write
    // its own types, and writing anything in its place would hand the other
    // side a value it was never sent.
    throw std::invalid_argument(
        "A custom value needs a serializer that writes custom types");
  }
}

namespace {

// One codec of each kind per serializer (the shared one when none is
// given), made on first use. Never destroyed: callers hold references for
// the life of the process. `make` calls the codec's private constructor.
template <typename Codec, typename Make>
const Codec& InstanceFor(const StandardCodecSerializer* serializer, Make make) {
  if (!serializer) {
    serializer = &StandardCodecSerializer::GetInstance();
  }
  struct Registry {
    std::mutex mutex;
    std::map<const StandardCodecSerializer*, std::unique_ptr<Codec>> codecs;
  };
  static auto* registry = new Registry();
  std::lock_guard<std::mutex> lock(registry->mutex);
  std::unique_ptr<Codec>& codec = registry->codecs[serializer];
  if (!codec) {
    codec.reset(make(serializer));
  }
  return *codec;
}

}  // namespace

StandardMessageCodec::StandardMessageCodec(
    const StandardCodecSerializer* serializer)
    : serializer_(serializer) {}

StandardMessageCodec::~StandardMessageCodec() = default;

const StandardMessageCodec& StandardMessageCodec::GetInstance(
    const StandardCodecSerializer* serializer) {
  return InstanceFor<StandardMessageCodec>(
      serializer, [](const StandardCodecSerializer* s) {
        return new StandardMessageCodec(s);
      });
}

std::unique_ptr<EncodableValue> StandardMessageCodec::DecodeMessageInternal(
    const uint8_t* binary_message,
    const size_t message_size) const {
  // The engine delivers a null message as an empty one.
  if (message_size == 0) {
    return std::make_unique<EncodableValue>();
  }
  if (!binary_message) {
    return nullptr;
  }
  return DecodeOrNull([&]() -> std::unique_ptr<EncodableValue> {
    ByteBufferStreamReader stream(binary_message, message_size);
    auto value =
        std::make_unique<EncodableValue>(serializer_->ReadValue(&stream));
    // A message is exactly one value; more bytes mean it is not what the
    // sender meant.
    if (stream.remaining() != 0) {
      return nullptr;
    }
    return value;
  });
}

std::unique_ptr<std::vector<uint8_t>>
StandardMessageCodec::EncodeMessageInternal(
    const EncodableValue& message) const {
  auto encoded = std::make_unique<std::vector<uint8_t>>();
  ByteBufferStreamWriter stream(encoded.get());
  serializer_->WriteValue(message, &stream);
  return encoded;
}

StandardMethodCodec::StandardMethodCodec(
    const StandardCodecSerializer* serializer)
    : serializer_(serializer) {}

StandardMethodCodec::~StandardMethodCodec() = default;

const StandardMethodCodec& StandardMethodCodec::GetInstance(
    const StandardCodecSerializer* serializer) {
  return InstanceFor<StandardMethodCodec>(serializer,
                                          [](const StandardCodecSerializer* s) {
                                            return new StandardMethodCodec(s);
                                          });
}

std::unique_ptr<MethodCall<EncodableValue>>
StandardMethodCodec::DecodeMethodCallInternal(const uint8_t* message,
                                              size_t message_size) const {
  if (!message || message_size == 0) {
    return nullptr;
  }
  return DecodeOrNull([&]() -> std::unique_ptr<MethodCall<EncodableValue>> {
    ByteBufferStreamReader stream(message, message_size);
    EncodableValue name = serializer_->ReadValue(&stream);
    const auto* method_name = std::get_if<std::string>(&name);
    if (!method_name) {
      return nullptr;
    }
    auto arguments =
        std::make_unique<EncodableValue>(serializer_->ReadValue(&stream));
    // Every sender writes the name and the arguments and nothing more;
    // further bytes mean the call is not what the sender meant.
    if (stream.remaining() != 0) {
      return nullptr;
    }
    return std::make_unique<MethodCall<EncodableValue>>(*method_name,
                                                        std::move(arguments));
  });
}

std::unique_ptr<std::vector<uint8_t>>
StandardMethodCodec::EncodeMethodCallInternal(
    const MethodCall<EncodableValue>& method_call) const {
  auto encoded = std::make_unique<std::vector<uint8_t>>();
  ByteBufferStreamWriter stream(encoded.get());
  serializer_->WriteValue(EncodableValue(method_call.method_name()), &stream);
  if (method_call.arguments()) {
    serializer_->WriteValue(*method_call.arguments(), &stream);
  } else {
    serializer_->WriteValue(EncodableValue(), &stream);
  }
  return encoded;
}

std::unique_ptr<std::vector<uint8_t>>
StandardMethodCodec::EncodeSuccessEnvelopeInternal(
    const EncodableValue* result) const {
  auto encoded = std::make_unique<std::vector<uint8_t>>();
  ByteBufferStreamWriter stream(encoded.get());
  stream.WriteByte(kEnvelopeSuccess);
  if (result) {
    serializer_->WriteValue(*result, &stream);
  } else {
    serializer_->WriteValue(EncodableValue(), &stream);
  }
  return encoded;
}

std::unique_ptr<std::vector<uint8_t>>
StandardMethodCodec::EncodeErrorEnvelopeInternal(
    const std::string& error_code,
    const std::string& error_message,
    const EncodableValue* error_details) const {
  auto encoded = std::make_unique<std::vector<uint8_t>>();
  ByteBufferStreamWriter stream(encoded.get());
  stream.WriteByte(kEnvelopeError);
  serializer_->WriteValue(EncodableValue(error_code), &stream);
  if (error_message.empty()) {
    serializer_->WriteValue(EncodableValue(), &stream);
  } else {
    serializer_->WriteValue(EncodableValue(error_message), &stream);
  }
  if (error_details) {
    serializer_->WriteValue(*error_details, &stream);
  } else {
    serializer_->WriteValue(EncodableValue(), &stream);
  }
  return encoded;
}

bool StandardMethodCodec::DecodeAndProcessResponseEnvelopeInternal(
    const uint8_t* response,
    size_t response_size,
    MethodResult<EncodableValue>* result) const {
  if (!result) {
    return false;
  }
  if (response_size == 0) {
    result->NotImplemented();
    return true;
  }
  if (!response) {
    return false;
  }
  struct Envelope {
    bool is_error = false;
    EncodableValue value;  // the result, or the error details
    std::string error_code;
    std::string error_message;
  };
  // Decoded completely before `result` hears of it, so that a malformed
  // envelope is never half delivered, and so that what `result` throws is
  // not mistaken for a decoding failure.
  std::unique_ptr<Envelope> envelope =
      DecodeOrNull([&]() -> std::unique_ptr<Envelope> {
        ByteBufferStreamReader stream(response, response_size);
        auto decoded = std::make_unique<Envelope>();
        uint8_t flag = stream.ReadByte();
        if (flag == kEnvelopeSuccess) {
          decoded->value = serializer_->ReadValue(&stream);
        } else if (flag == kEnvelopeError) {
          decoded->is_error = true;
          EncodableValue code = serializer_->ReadValue(&stream);
          EncodableValue message = serializer_->ReadValue(&stream);
          decoded->value = serializer_->ReadValue(&stream);
          const auto* code_string = std::get_if<std::string>(&code);
          const auto* message_string = std::get_if<std::string>(&message);
          if (!code_string || (!message_string && !message.IsNull())) {
            return nullptr;
          }
          decoded->error_code = *code_string;
          if (message_string) {
            decoded->error_message = *message_string;
          }
        } else {
          return nullptr;
        }
        // Further bytes mean the envelope is not what the sender meant.
        if (stream.remaining() != 0) {
          return nullptr;
        }
        return decoded;
      });
  if (!envelope) {
    return false;
  }
  if (!envelope->is_error) {
    if (envelope->value.IsNull()) {
      result->Success();
    } else {
      result->Success(envelope->value);
    }
  } else if (envelope->value.IsNull()) {
    result->Error(envelope->error_code, envelope->error_message);
  } else {
    result->Error(envelope->error_code, envelope->error_message,
                  envelope->value);
  }
  return true;
}

}  // namespace flutter
