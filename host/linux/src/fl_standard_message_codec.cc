/*
 * Converts FlValue trees to and from a binary format in which a type byte comes before each
 * value's content. Lists and maps recurse through the public read and write functions, which
 * dispatch through the class slots write_value and read_value_of_type, so a derived codec's
 * override also sees nested values. Reading moves one shared offset through the buffer and checks
 * it against the end, while a per-thread counter bounds the nesting. Writing appends to one
 * GByteArray. Both sides count padding from the start of the buffer, so they must agree on the
 * bytes that come before a value.
 */
#include "flutter_linux/fl_standard_message_codec.h"

#include <string.h>

#include <cmath>

#include "host/linux/src/fl_standard_message_codec_private.h"
#include "host/linux/src/fl_value_private.h"

// Numbers and whole arrays are copied with memcpy in host byte order, so the format's
// little-endian layout holds only on a little-endian host.
G_STATIC_ASSERT(G_BYTE_ORDER == G_LITTLE_ENDIAN);
// The float widths are part of the format too: sizeof gives both the bytes copied per element and
// the padding before a typed list.
G_STATIC_ASSERT(sizeof(double) == 8);
G_STATIC_ASSERT(sizeof(float) == 4);

namespace {

// The type bytes of the format. kLargeInt is never written; a reader takes
// it as a string, which is how the format once carried big integers.
enum EncodedType : uint8_t {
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

// How many read_value calls are active on this thread. Kept per thread, not
// per codec, because read_value_of_type (which a derived codec overrides)
// recurses through fl_standard_message_codec_read_value and has no place to
// carry it, and one codec may decode on several threads.
thread_local int g_read_depth = 0;

// Counts one nesting level for as long as the guard is in scope, so every return path of a read
// gives the level back.
class ReadDepthGuard {
 public:
  // The test comes before the increment. With a limit of 128, the outermost read sees 0 and the
  // 128th nested one sees 127, and both enter; the 129th sees 128 and is refused without being
  // counted.
  ReadDepthGuard() : entered_(g_read_depth < kFlStandardCodecMaxNestingDepth) {
    if (entered_) {
      ++g_read_depth;
    }
  }
  ~ReadDepthGuard() {
    // A refused guard added nothing, so lowering the count here would let later reads on this
    // thread nest deeper than the limit.
    if (entered_) {
      --g_read_depth;
    }
  }

  // A copy would lower the count a second time for a single increment.
  ReadDepthGuard(const ReadDepthGuard&) = delete;
  ReadDepthGuard& operator=(const ReadDepthGuard&) = delete;

  bool entered() const { return entered_; }

 private:
  // Records whether this guard raised the counter, which the destructor can't tell from the
  // counter's current value.
  bool entered_;
};

size_t Remaining(GBytes* buffer, size_t offset) {
  size_t size = g_bytes_get_size(buffer);
  // An offset beyond the end counts as nothing left; a plain subtraction would wrap to a huge size
  // and let reads through.
  return offset < size ? size - offset : 0;
}

// Every read is checked against the end of the buffer before it happens.
const uint8_t* Take(GBytes* buffer,
                    size_t* offset,
                    size_t length,
                    GError** error) {
  // Comparing with what is left avoids computing offset + length, which could overflow for a large
  // length. On failure the offset stays where it was.
  if (length > Remaining(buffer, *offset)) {
    g_set_error(error, FL_MESSAGE_CODEC_ERROR,
                FL_MESSAGE_CODEC_ERROR_OUT_OF_DATA,
                "Unexpected end of data: %zu bytes needed at offset %zu",
                length, *offset);
    return nullptr;
  }
  // Callers take a null result as failure. A zero length, as for an empty string, still gives a
  // non-null pointer, because the size byte read before it means the buffer is not empty.
  const uint8_t* data =
      static_cast<const uint8_t*>(g_bytes_get_data(buffer, nullptr)) + *offset;
  *offset += length;
  return data;
}

// Reads a number of the width of T at any offset. The memcpy matters because the number may sit at
// an address not aligned for T. On failure the value is left unset, so callers must test the
// result before using it.
template <typename T>
gboolean ReadNumber(GBytes* buffer, size_t* offset, T* value, GError** error) {
  const uint8_t* data = Take(buffer, offset, sizeof(T), error);
  if (data == nullptr) {
    return FALSE;
  }
  memcpy(value, data, sizeof(T));
  return TRUE;
}

// The padding is skipped unread: every writer fills it with zeros, and its
// content carries nothing.
gboolean ReadAlignment(GBytes* buffer,
                       size_t* offset,
                       size_t alignment,
                       GError** error) {
  // The alignment is relative to the start of the buffer, not to a memory address. At offset 5
  // with alignment 8, the misalignment is 5 and 3 bytes are skipped. Padding cut short by the end
  // of the data is an error.
  size_t misalignment = *offset % alignment;
  if (misalignment == 0) {
    return TRUE;
  }
  return Take(buffer, offset, alignment - misalignment, error) != nullptr;
}

// Writes the zeros that ReadAlignment skips. The array of 8 zeros limits the alignment to 8, and
// the existing length counts in full: a buffer holding an envelope byte and a type byte has length
// 2, so a double gets 6 zeros and starts at 8.
void WriteAlignment(GByteArray* buffer, size_t alignment) {
  static const uint8_t kZeros[8] = {};
  size_t misalignment = buffer->len % alignment;
  if (misalignment != 0) {
    g_byte_array_append(buffer, kZeros,
                        static_cast<guint>(alignment - misalignment));
  }
}

void WriteType(GByteArray* buffer, EncodedType type) {
  const uint8_t byte = type;
  g_byte_array_append(buffer, &byte, 1);
}

// T decides how many bytes go out, so callers cast to the width the format wants before calling.
template <typename T>
void WriteNumber(GByteArray* buffer, T value) {
  uint8_t bytes[sizeof(T)];
  memcpy(bytes, &value, sizeof(T));
  g_byte_array_append(buffer, bytes, sizeof(T));
}

void SetTooLarge(GError** error, size_t size) {
  g_set_error(error, FL_MESSAGE_CODEC_ERROR, FL_MESSAGE_CODEC_ERROR_FAILED,
              "Size %zu too large for the message format", size);
}

// The size of a run of elements, then (for a non-empty typed list) the
// padding to the element's size, then the elements.
gboolean WriteRun(FlStandardMessageCodec* self,
                  GByteArray* buffer,
                  EncodedType type,
                  gconstpointer data,
                  size_t length,
                  size_t element_size,
                  GError** error) {
  // The format stores the element count in at most 32 bits, so a longer list can't be expressed.
  if (length > G_MAXUINT32 || length * element_size > G_MAXUINT - buffer->len) {
    SetTooLarge(error, length);
    return FALSE;
  }
  WriteType(buffer, type);
  // The size written is the number of elements, not of bytes.
  fl_standard_message_codec_write_size(self, buffer,
                                       static_cast<uint32_t>(length));
  // For three int32 elements at the start of a buffer, the type is at 0, the count at 1, two zeros
  // follow, and the elements fill 4 to 15. An empty list ends after its count; the reader skips
  // the padding under the same condition, and the two must stay in step.
  if (length > 0) {
    WriteAlignment(buffer, element_size);
    g_byte_array_append(buffer, static_cast<const guint8*>(data),
                        static_cast<guint>(length * element_size));
  }
  return TRUE;
}

// Checks a claimed element count against what the buffer still holds: each
// element takes at least `min_bytes`, so a count that needs more than is
// left fails here, before anything is allocated for it.
gboolean CheckCount(GBytes* buffer,
                    size_t offset,
                    uint32_t count,
                    size_t min_bytes,
                    GError** error) {
  // Dividing what is left, rather than multiplying the count, can't overflow. With 10 bytes left
  // and 4 per element, at most 2 elements fit, so a count of 3 is refused. Callers pass a non-zero
  // min_bytes.
  if (count > Remaining(buffer, offset) / min_bytes) {
    g_set_error(error, FL_MESSAGE_CODEC_ERROR,
                FL_MESSAGE_CODEC_ERROR_OUT_OF_DATA,
                "%u elements claimed at offset %zu, past the end of the data",
                count, offset);
    return FALSE;
  }
  return TRUE;
}

// Reads what WriteRun or the byte list case of WriteValue wrote. Element sets both the width and
// the alignment, and make is the FlValue constructor that receives the elements and their count.
template <typename Element, typename Make>
FlValue* ReadNumberList(FlStandardMessageCodec* self,
                        GBytes* buffer,
                        size_t* offset,
                        Make make,
                        GError** error) {
  uint32_t length;
  if (!fl_standard_message_codec_read_size(self, buffer, offset, &length,
                                           error)) {
    return nullptr;
  }
  // For uint8_t the alignment is 1, so nothing is skipped, which matches the writer putting no
  // padding in byte lists.
  if (length > 0 && !ReadAlignment(buffer, offset, sizeof(Element), error)) {
    return nullptr;
  }
  // This has to follow the padding, whose bytes are not available to the elements. It also bounds
  // the multiplication below by the buffer's size.
  if (!CheckCount(buffer, *offset, length, sizeof(Element), error)) {
    return nullptr;
  }
  const uint8_t* data = Take(buffer, offset, length * sizeof(Element), error);
  if (data == nullptr) {
    return nullptr;
  }
  // The bytes may sit at any address inside the GBytes, so they are copied
  // to memory aligned for Element before the value takes its own copy.
  g_autofree Element* elements = g_new(Element, length);
  // g_new returns null for a zero count, and memcpy must not be given a null pointer even for zero
  // bytes.
  if (length > 0) {
    memcpy(elements, data, length * sizeof(Element));
  }
  // For an empty list, make gets a null pointer and length 0.
  return make(elements, static_cast<size_t>(length));
}

// The text has no terminator in the buffer, so its end comes from the size alone. Take checks that
// size before the string is built from the bytes.
FlValue* ReadString(FlStandardMessageCodec* self,
                    GBytes* buffer,
                    size_t* offset,
                    GError** error) {
  uint32_t length;
  if (!fl_standard_message_codec_read_size(self, buffer, offset, &length,
                                           error)) {
    return nullptr;
  }
  const uint8_t* data = Take(buffer, offset, length, error);
  if (data == nullptr) {
    return nullptr;
  }
  return fl_value_new_string_sized(reinterpret_cast<const gchar*>(data),
                                   length);
}

FlValue* ReadList(FlStandardMessageCodec* self,
                  GBytes* buffer,
                  size_t* offset,
                  GError** error) {
  uint32_t length;
  // A child takes at least its type byte, hence the minimum of 1. The check also keeps a short
  // message from starting a loop of billions of rounds.
  if (!fl_standard_message_codec_read_size(self, buffer, offset, &length,
                                           error) ||
      !CheckCount(buffer, *offset, length, 1, error)) {
    return nullptr;
  }
  g_autoptr(FlValue) list = fl_value_new_list();
  for (uint32_t i = 0; i < length; ++i) {
    // Reading through the public function counts the child's nesting level and lets a derived
    // codec decode its own types inside a list.
    FlValue* child =
        fl_standard_message_codec_read_value(self, buffer, offset, error);
    if (child == nullptr) {
      // The children read so far are released together with the list, so a failed read leaves no
      // partial result.
      return nullptr;
    }
    fl_value_append_take(list, child);
  }
  // The extra reference is for the caller; the local one is dropped on return.
  return fl_value_ref(list);
}

// Hash and equality of decoded map keys, for finding a repeated key in time
// linear in the keys' size. Maps inside keys compare entry by entry in
// order, not as fl_value_equal does by lookup, whose cost is the square of
// their size: a hostile message could otherwise make one comparison take
// minutes. Floats compare with ==, as fl_value_equal does.
guint HashKey(FlValue* value) {
  // Starting from the type makes values of different types, such as true and the integer 1,
  // unlikely to collide. The rule to keep is that values SameKey calls equal must hash alike;
  // otherwise a repeated key goes unnoticed.
  guint hash = fl_value_get_type(value);
  auto mix = [&hash](guint part) { hash = hash * 31u + part; };
  auto mix_bytes = [&mix](gconstpointer data, size_t size) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) {
      mix(bytes[i]);
    }
  };
  switch (fl_value_get_type(value)) {
    case FL_VALUE_TYPE_NULL:
    // The type is all that is mixed in here, so custom values share one hash and SameKey has to
    // tell them apart.
    case FL_VALUE_TYPE_CUSTOM:
      break;
    case FL_VALUE_TYPE_BOOL:
      mix(fl_value_get_bool(value) ? 1u : 0u);
      break;
    case FL_VALUE_TYPE_INT: {
      int64_t number = fl_value_get_int(value);
      mix_bytes(&number, sizeof(number));
      break;
    }
    case FL_VALUE_TYPE_FLOAT: {
      // 0.0 and -0.0 are equal, so they must hash alike.
      double number = fl_value_get_float(value) + 0.0;
      // Adding 0.0 turns -0.0 into 0.0 and leaves other numbers unchanged, so both zeros now have
      // the same bytes.
      mix_bytes(&number, sizeof(number));
      break;
    }
    case FL_VALUE_TYPE_STRING:
      mix(g_str_hash(fl_value_get_string(value)));
      break;
    case FL_VALUE_TYPE_UINT8_LIST:
      mix_bytes(fl_value_get_uint8_list(value), fl_value_get_length(value));
      break;
    case FL_VALUE_TYPE_INT32_LIST:
      mix_bytes(fl_value_get_int32_list(value),
                fl_value_get_length(value) * sizeof(int32_t));
      break;
    case FL_VALUE_TYPE_INT64_LIST:
      mix_bytes(fl_value_get_int64_list(value),
                fl_value_get_length(value) * sizeof(int64_t));
      break;
    case FL_VALUE_TYPE_FLOAT_LIST:
    case FL_VALUE_TYPE_FLOAT32_LIST:
      // Equal float lists may differ in their bits (0.0 and -0.0).
      mix(static_cast<guint>(fl_value_get_length(value)));
      break;
    case FL_VALUE_TYPE_LIST:
      // Each element's hash is mixed in by position, so [1, 2] and [2, 1] usually hash
      // differently. The recursion goes no deeper than the decoded key itself.
      for (size_t i = 0; i < fl_value_get_length(value); ++i) {
        mix(HashKey(fl_value_get_list_value(value, i)));
      }
      break;
    case FL_VALUE_TYPE_MAP:
      // Entries are mixed in stored order. Two maps with the same entries in another order may
      // hash differently, which is allowed because SameKey treats them as different keys.
      for (size_t i = 0; i < fl_value_get_length(value); ++i) {
        mix(HashKey(fl_value_get_map_key(value, i)));
        mix(HashKey(fl_value_get_map_value(value, i)));
      }
      break;
  }
  return hash;
}

// Tells whether two decoded keys are the same, walking lists and maps itself and leaving the
// remaining types to fl_value_equal. A change to what counts as equal here needs a matching change
// in HashKey.
gboolean SameKey(FlValue* a, FlValue* b) {
  FlValueType type = fl_value_get_type(a);
  if (type != fl_value_get_type(b)) {
    return FALSE;
  }
  if (type == FL_VALUE_TYPE_LIST) {
    size_t length = fl_value_get_length(a);
    if (length != fl_value_get_length(b)) {
      return FALSE;
    }
    for (size_t i = 0; i < length; ++i) {
      if (!SameKey(fl_value_get_list_value(a, i),
                   fl_value_get_list_value(b, i))) {
        return FALSE;
      }
    }
    return TRUE;
  }
  if (type == FL_VALUE_TYPE_MAP) {
    size_t length = fl_value_get_length(a);
    if (length != fl_value_get_length(b)) {
      return FALSE;
    }
    for (size_t i = 0; i < length; ++i) {
      // The entries at the same position are compared, so each is visited once and the cost stays
      // linear.
      if (!SameKey(fl_value_get_map_key(a, i), fl_value_get_map_key(b, i)) ||
          !SameKey(fl_value_get_map_value(a, i),
                   fl_value_get_map_value(b, i))) {
        return FALSE;
      }
    }
    return TRUE;
  }
  // Lists and maps have returned by now, so the lookup-based map comparison of fl_value_equal is
  // not reached from here for them, not even when they are nested.
  return fl_value_equal(a, b);
}

// GHashTable hands out const pointers while the FlValue accessors take non-const ones. The cast in
// these two adapters is only for the signature; the keys are not changed.
guint HashKeyPointer(gconstpointer key) {
  return HashKey(const_cast<FlValue*>(static_cast<const FlValue*>(key)));
}

gboolean SameKeyPointer(gconstpointer a, gconstpointer b) {
  return SameKey(const_cast<FlValue*>(static_cast<const FlValue*>(a)),
                 const_cast<FlValue*>(static_cast<const FlValue*>(b)));
}

FlValue* ReadMap(FlStandardMessageCodec* self,
                 GBytes* buffer,
                 size_t* offset,
                 GError** error) {
  uint32_t length;
  // An entry takes at least two bytes, the type of its key and the type of its value. With 5 bytes
  // left, 2 entries can fit and a claim of 3 is refused.
  if (!fl_standard_message_codec_read_size(self, buffer, offset, &length,
                                           error) ||
      !CheckCount(buffer, *offset, length, 2, error)) {
    return nullptr;
  }
  g_autoptr(FlValue) map = fl_value_new_map();
  // The keys are borrowed from `map`, which outlives the table.
  g_autoptr(GHashTable) seen = g_hash_table_new(HashKeyPointer, SameKeyPointer);
  for (uint32_t i = 0; i < length; ++i) {
    // Key and value stay locally owned until both are read and the key is known to be new, so any
    // early return releases them.
    g_autoptr(FlValue) key =
        fl_standard_message_codec_read_value(self, buffer, offset, error);
    if (key == nullptr) {
      return nullptr;
    }
    g_autoptr(FlValue) value =
        fl_standard_message_codec_read_value(self, buffer, offset, error);
    if (value == nullptr) {
      return nullptr;
    }
    // Keeping either entry of a repeated key would silently drop the other,
    // so such a map does not decode.
    if (!g_hash_table_add(seen, key)) {
      g_set_error(error, FL_MESSAGE_CODEC_ERROR, FL_MESSAGE_CODEC_ERROR_FAILED,
                  "Map with a repeated key");
      return nullptr;
    }
    // The table already holds the key's pointer. Stealing moves ownership into the map without
    // moving the value, so that pointer stays valid for the later rounds.
    fl_value_map_append_take(map, static_cast<FlValue*>(g_steal_pointer(&key)),
                             static_cast<FlValue*>(g_steal_pointer(&value)));
  }
  return fl_value_ref(map);
}

GBytes* EncodeMessage(FlMessageCodec* codec, FlValue* message, GError** error) {
  FlStandardMessageCodec* self = FL_STANDARD_MESSAGE_CODEC(codec);
  g_autoptr(GByteArray) buffer = g_byte_array_new();
  // A null message is written as a single null type byte, not as an empty buffer; DecodeMessage
  // accepts both forms.
  if (!fl_standard_message_codec_write_value(self, buffer, message, error)) {
    return nullptr;
  }
  // g_byte_array_free_to_bytes consumes the array, so the local pointer must give it up first or
  // it would be released twice.
  return g_byte_array_free_to_bytes(
      static_cast<GByteArray*>(g_steal_pointer(&buffer)));
}

FlValue* DecodeMessage(FlMessageCodec* codec, GBytes* message, GError** error) {
  // The engine delivers a null message as an empty one.
  if (g_bytes_get_size(message) == 0) {
    return fl_value_new_null();
  }
  FlStandardMessageCodec* self = FL_STANDARD_MESSAGE_CODEC(codec);
  size_t offset = 0;
  g_autoptr(FlValue) value =
      fl_standard_message_codec_read_value(self, message, &offset, error);
  if (value == nullptr) {
    return nullptr;
  }
  // A message is exactly one value; more bytes mean it is not what the
  // sender meant.
  if (!fl_standard_message_codec_check_end(message, offset, error)) {
    return nullptr;
  }
  return fl_value_ref(value);
}

// The default write_value slot. When it fails, the buffer may already hold part of the value, so a
// caller has to discard it, as EncodeMessage does.
gboolean WriteValue(FlStandardMessageCodec* self,
                    GByteArray* buffer,
                    FlValue* value,
                    GError** error) {
  if (value == nullptr) {
    WriteType(buffer, kNull);
    return TRUE;
  }
  switch (fl_value_get_type(value)) {
    case FL_VALUE_TYPE_NULL:
      WriteType(buffer, kNull);
      return TRUE;
    case FL_VALUE_TYPE_BOOL:
      WriteType(buffer, fl_value_get_bool(value) ? kTrue : kFalse);
      return TRUE;
    case FL_VALUE_TYPE_INT: {
      int64_t number = fl_value_get_int(value);
      // The smaller form is used whenever the number fits: 2147483647 takes 5 bytes with its type,
      // while 2147483648 takes 9. Both forms decode to the same integer value type, so the
      // difference is not visible to the receiver.
      if (number >= G_MININT32 && number <= G_MAXINT32) {
        WriteType(buffer, kInt32);
        WriteNumber(buffer, static_cast<int32_t>(number));
      } else {
        WriteType(buffer, kInt64);
        WriteNumber(buffer, number);
      }
      return TRUE;
    }
    // The type byte comes before the padding. At the start of a buffer it sits at 0, followed by 7
    // zeros and the number at 8, 16 bytes in all.
    case FL_VALUE_TYPE_FLOAT:
      WriteType(buffer, kFloat64);
      WriteAlignment(buffer, 8);
      WriteNumber(buffer, fl_value_get_float(value));
      return TRUE;
    case FL_VALUE_TYPE_STRING: {
      const gchar* text = fl_value_get_string(value);
      size_t length = strlen(text);
      if (length > G_MAXUINT32 || length > G_MAXUINT - buffer->len) {
        SetTooLarge(error, length);
        return FALSE;
      }
      WriteType(buffer, kString);
      fl_standard_message_codec_write_size(self, buffer,
                                           static_cast<uint32_t>(length));
      g_byte_array_append(buffer, reinterpret_cast<const guint8*>(text),
                          static_cast<guint>(length));
      return TRUE;
    }
    // Single bytes need no alignment, so the data follows the size directly: a list of 3 bytes
    // takes 5.
    case FL_VALUE_TYPE_UINT8_LIST: {
      size_t length = fl_value_get_length(value);
      if (length > G_MAXUINT32 || length > G_MAXUINT - buffer->len) {
        SetTooLarge(error, length);
        return FALSE;
      }
      WriteType(buffer, kUInt8List);
      fl_standard_message_codec_write_size(self, buffer,
                                           static_cast<uint32_t>(length));
      if (length > 0) {
        g_byte_array_append(buffer, fl_value_get_uint8_list(value),
                            static_cast<guint>(length));
      }
      return TRUE;
    }
    case FL_VALUE_TYPE_INT32_LIST:
      return WriteRun(self, buffer, kInt32List, fl_value_get_int32_list(value),
                      fl_value_get_length(value), sizeof(int32_t), error);
    case FL_VALUE_TYPE_INT64_LIST:
      return WriteRun(self, buffer, kInt64List, fl_value_get_int64_list(value),
                      fl_value_get_length(value), sizeof(int64_t), error);
    case FL_VALUE_TYPE_FLOAT_LIST:
      return WriteRun(self, buffer, kFloat64List,
                      fl_value_get_float_list(value),
                      fl_value_get_length(value), sizeof(double), error);
    case FL_VALUE_TYPE_FLOAT32_LIST:
      return WriteRun(self, buffer, kFloat32List,
                      fl_value_get_float32_list(value),
                      fl_value_get_length(value), sizeof(float), error);
    case FL_VALUE_TYPE_LIST: {
      size_t length = fl_value_get_length(value);
      if (length > G_MAXUINT32) {
        SetTooLarge(error, length);
        return FALSE;
      }
      // There is no end marker; the reader relies on exactly this many children following.
      WriteType(buffer, kList);
      fl_standard_message_codec_write_size(self, buffer,
                                           static_cast<uint32_t>(length));
      for (size_t i = 0; i < length; ++i) {
        // Going through the public function lets a derived codec write custom values that sit
        // inside a list.
        if (!fl_standard_message_codec_write_value(
                self, buffer, fl_value_get_list_value(value, i), error)) {
          return FALSE;
        }
      }
      return TRUE;
    }
    case FL_VALUE_TYPE_MAP: {
      size_t length = fl_value_get_length(value);
      if (length > G_MAXUINT32) {
        SetTooLarge(error, length);
        return FALSE;
      }
      WriteType(buffer, kMap);
      fl_standard_message_codec_write_size(self, buffer,
                                           static_cast<uint32_t>(length));
      // The key is written before its value, in stored order, and ReadMap reads the pairs the same
      // way.
      for (size_t i = 0; i < length; ++i) {
        if (!fl_standard_message_codec_write_value(
                self, buffer, fl_value_get_map_key(value, i), error) ||
            !fl_standard_message_codec_write_value(
                self, buffer, fl_value_get_map_value(value, i), error)) {
          return FALSE;
        }
      }
      return TRUE;
    }
    case FL_VALUE_TYPE_CUSTOM:
      // Only a derived codec knows how to write its own types, and writing
      // anything in their place would hand the other side a value it was
      // never sent.
      g_set_error(error, FL_MESSAGE_CODEC_ERROR,
                  FL_MESSAGE_CODEC_ERROR_UNSUPPORTED_TYPE,
                  "Custom value of type %d needs a codec that writes it",
                  fl_value_get_custom_type(value));
      return FALSE;
  }
  // Each case above returns, so this is reached only when the type is none of the listed ones.
  g_set_error(error, FL_MESSAGE_CODEC_ERROR,
              FL_MESSAGE_CODEC_ERROR_UNSUPPORTED_TYPE, "Unknown value type");
  return FALSE;
}

// The default read_value_of_type slot. The type byte has already been consumed, so the offset
// points just past it, and padding is worked out from there.
FlValue* ReadValueOfType(FlStandardMessageCodec* self,
                         GBytes* buffer,
                         size_t* offset,
                         int type,
                         GError** error) {
  switch (type) {
    case kNull:
      // A decoded null is a real FlValue, because a null pointer means that reading failed.
      return fl_value_new_null();
    case kTrue:
      return fl_value_new_bool(true);
    case kFalse:
      return fl_value_new_bool(false);
    case kInt32: {
      int32_t number;
      // The signed 32-bit number is widened with its sign: the bytes FF FF FF FF give -1.
      return ReadNumber(buffer, offset, &number, error)
                 ? fl_value_new_int(number)
                 : nullptr;
    }
    case kInt64: {
      int64_t number;
      return ReadNumber(buffer, offset, &number, error)
                 ? fl_value_new_int(number)
                 : nullptr;
    }
    case kFloat64: {
      double number;
      // The padding must be skipped first, and && keeps that order and stops if it fails. With the
      // type byte at 0, the offset goes from 1 to 8 before the number is read.
      return ReadAlignment(buffer, offset, 8, error) &&
                     ReadNumber(buffer, offset, &number, error)
                 ? fl_value_new_float(number)
                 : nullptr;
    }
    case kLargeInt:
    case kString:
      return ReadString(self, buffer, offset, error);
    case kUInt8List:
      return ReadNumberList<uint8_t>(self, buffer, offset,
                                     fl_value_new_uint8_list, error);
    case kInt32List:
      return ReadNumberList<int32_t>(self, buffer, offset,
                                     fl_value_new_int32_list, error);
    case kInt64List:
      return ReadNumberList<int64_t>(self, buffer, offset,
                                     fl_value_new_int64_list, error);
    case kFloat64List:
      return ReadNumberList<double>(self, buffer, offset,
                                    fl_value_new_float_list, error);
    case kFloat32List:
      return ReadNumberList<float>(self, buffer, offset,
                                   fl_value_new_float32_list, error);
    case kList:
      return ReadList(self, buffer, offset, error);
    case kMap:
      return ReadMap(self, buffer, offset, error);
    default:
      // The length of an unknown type's content can't be known, so it can't be skipped and
      // decoding has to stop.
      g_set_error(error, FL_MESSAGE_CODEC_ERROR, FL_MESSAGE_CODEC_ERROR_FAILED,
                  "Unexpected standard codec type %02x", type);
      return nullptr;
  }
}

}  // namespace

G_DEFINE_TYPE(FlStandardMessageCodec,
              fl_standard_message_codec,
              fl_message_codec_get_type())

static void fl_standard_message_codec_class_init(
    FlStandardMessageCodecClass* klass) {
  // The first two slots belong to the parent class and handle whole messages; the next two belong
  // to this class and handle single values, which is where a derived codec adds its types.
  FL_MESSAGE_CODEC_CLASS(klass)->encode_message = EncodeMessage;
  FL_MESSAGE_CODEC_CLASS(klass)->decode_message = DecodeMessage;
  klass->write_value = WriteValue;
  klass->read_value_of_type = ReadValueOfType;
}

static void fl_standard_message_codec_init(FlStandardMessageCodec*) {}

FlStandardMessageCodec* fl_standard_message_codec_new(void) {
  return FL_STANDARD_MESSAGE_CODEC(
      g_object_new(fl_standard_message_codec_get_type(), nullptr));
}

void fl_standard_message_codec_write_size(FlStandardMessageCodec* self,
                                          GByteArray* buffer,
                                          uint32_t size) {
  g_return_if_fail(FL_IS_STANDARD_MESSAGE_CODEC(self));
  g_return_if_fail(buffer != nullptr);
  // 254 and 255 are markers for the longer forms, so a single byte holds sizes up to 253. Size 253
  // is written as FD, 254 as FE FE 00, and 65536 as FF 00 00 01 00.
  if (size < 254) {
    const uint8_t byte = static_cast<uint8_t>(size);
    g_byte_array_append(buffer, &byte, 1);
  } else if (size <= 0xFFFF) {
    const uint8_t marker = 254;
    g_byte_array_append(buffer, &marker, 1);
    WriteNumber(buffer, static_cast<uint16_t>(size));
  } else {
    const uint8_t marker = 255;
    g_byte_array_append(buffer, &marker, 1);
    WriteNumber(buffer, size);
  }
}

// Reverses fl_standard_message_codec_write_size. The value is set only when TRUE is returned, and
// after a failure the offset may already be past the marker byte, so the read can't simply be
// retried.
gboolean fl_standard_message_codec_read_size(FlStandardMessageCodec* self,
                                             GBytes* buffer,
                                             size_t* offset,
                                             uint32_t* value,
                                             GError** error) {
  g_return_val_if_fail(FL_IS_STANDARD_MESSAGE_CODEC(self), FALSE);
  g_return_val_if_fail(buffer != nullptr, FALSE);
  g_return_val_if_fail(offset != nullptr, FALSE);
  g_return_val_if_fail(value != nullptr, FALSE);
  uint8_t first;
  if (!ReadNumber(buffer, offset, &first, error)) {
    return FALSE;
  }
  if (first < 254) {
    *value = first;
    return TRUE;
  }
  if (first == 254) {
    uint16_t size;
    if (!ReadNumber(buffer, offset, &size, error)) {
      return FALSE;
    }
    *value = size;
    return TRUE;
  }
  // The first byte can only be 255 here, and the four bytes after it fill the uint32_t directly.
  return ReadNumber(buffer, offset, value, error);
}

gboolean fl_standard_message_codec_write_value(FlStandardMessageCodec* self,
                                               GByteArray* buffer,
                                               FlValue* value,
                                               GError** error) {
  g_return_val_if_fail(FL_IS_STANDARD_MESSAGE_CODEC(self), FALSE);
  g_return_val_if_fail(buffer != nullptr, FALSE);
  // A null value is let through on purpose of the check above: the default slot writes it as null,
  // and an override must be ready for it too.
  return FL_STANDARD_MESSAGE_CODEC_GET_CLASS(self)->write_value(self, buffer,
                                                                value, error);
}

// Reads one value, nested ones included, and leaves the offset just past it. The caller owns the
// result; null means failure.
FlValue* fl_standard_message_codec_read_value(FlStandardMessageCodec* self,
                                              GBytes* buffer,
                                              size_t* offset,
                                              GError** error) {
  g_return_val_if_fail(FL_IS_STANDARD_MESSAGE_CODEC(self), nullptr);
  g_return_val_if_fail(buffer != nullptr, nullptr);
  g_return_val_if_fail(offset != nullptr, nullptr);
  // The guard must live until the slot below has returned, since the nested reads happen inside
  // that call. Because the counter belongs to the thread, a decode started from within an override
  // adds to the same depth.
  ReadDepthGuard guard;
  if (!guard.entered()) {
    g_set_error(error, FL_MESSAGE_CODEC_ERROR, FL_MESSAGE_CODEC_ERROR_FAILED,
                "Message nested more than %d levels deep",
                kFlStandardCodecMaxNestingDepth);
    return nullptr;
  }
  uint8_t type;
  if (!ReadNumber(buffer, offset, &type, error)) {
    return nullptr;
  }
  // The slot gets the raw byte, so an override can claim types that the default implementation
  // would reject.
  return FL_STANDARD_MESSAGE_CODEC_GET_CLASS(self)->read_value_of_type(
      self, buffer, offset, type, error);
}

gboolean fl_standard_message_codec_check_end(GBytes* buffer,
                                             size_t offset,
                                             GError** error) {
  // If a value ends at offset 5 of a 6-byte buffer, one byte is unused and the message is refused.
  size_t unused = Remaining(buffer, offset);
  if (unused != 0) {
    g_set_error(error, FL_MESSAGE_CODEC_ERROR,
                FL_MESSAGE_CODEC_ERROR_ADDITIONAL_DATA,
                "Unused %zu bytes after the message", unused);
    return FALSE;
  }
  return TRUE;
}
