/*
 * Pairs values with the exact bytes of the standard codec and collects byte strings that a decoder
 * must refuse. The tables only hold data, so the comparing is left to the tests that include them.
 * Padding is counted from the start of the whole message or envelope, so the zeros in a row fit
 * only the position at which that row puts its number. The functions at the end build input nested
 * to a chosen depth.
 */
#ifndef CORVANE_TESTS_CODEC_WIRE_TABLES_H_
#define CORVANE_TESTS_CODEC_WIRE_TABLES_H_

// The byte tables of the standard codec, written once and checked against
// both stand-ins: the Windows wrapper's StandardMessageCodec and
// StandardMethodCodec (tests/codec/) and the Linux embedding's
// FlStandardMessageCodec and FlStandardMethodCodec (tests/host_linux/).
// Values are written as flutter::EncodableValue, which is header-only; the
// Linux suite converts them to FlValue.

#include <flutter/encodable_value.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "codec/codec_test_support.h"

namespace codec_test {

using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;

// Doubles are eight bytes, lowest first: 1.0 is 0x3FF0000000000000, so F0 3F comes last. The rows
// add type byte and padding themselves, since the padding depends on the offset and the elements
// of a float64 list carry no type byte.
inline const Bytes kOne = {0x00, 0x00, 0x00, 0x00,
                           0x00, 0x00, 0xF0, 0x3F};  // 1.0
inline const Bytes kOneAndHalf = {0x00, 0x00, 0x00, 0x00,
                                  0x00, 0x00, 0xF8, 0x3F};  // 1.5
inline const Bytes kTimestamp = {0x00, 0x00, 0x00, 0x40,
                                 0xFC, 0x54, 0xD9, 0x41};  // 1700000000.0

struct WireCase {
  const char* name;
  EncodableValue value;
  Bytes bytes;
};

// Byte for byte what the other side of a channel writes and expects.
inline std::vector<WireCase> WireCases() {
  // Only float64 and nonempty lists of int32, int64, float32 or float64 are padded, up to a
  // multiple of the element size. For the float64 under "k", 13 1 7 1 'k' 6 fills offsets 0 to 5,
  // so two zeros bring the number to 8. Map entries follow the order of std::map, where the
  // alternative counts before the value: int32 9 precedes int64 1, and both precede "a".
  return {
      {"null", EncodableValue(), {0}},
      {"true", EncodableValue(true), {1}},
      {"false", EncodableValue(false), {2}},
      {"int32",
       EncodableValue(int32_t{0x12345678}),
       {3, 0x78, 0x56, 0x34, 0x12}},
      {"negative int32",
       EncodableValue(int32_t{-2}),
       {3, 0xFE, 0xFF, 0xFF, 0xFF}},
      {"int64",
       EncodableValue(int64_t{0x0102030405060708}),
       {4, 8, 7, 6, 5, 4, 3, 2, 1}},
      {"small int64 stays int64",
       EncodableValue(int64_t{-1}),
       {4, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"float64 pads to 8 from message start", EncodableValue(1.0),
       Concat({{6}, Zeros(7), kOne})},
      {"empty string", EncodableValue(""), {7, 0}},
      {"string", EncodableValue("Zoom"), {7, 4, 'Z', 'o', 'o', 'm'}},
      {"string is UTF-8 bytes",
       EncodableValue("\xC3\xA9\xF0\x9F\x8E\xA4"),
       {7, 6, 0xC3, 0xA9, 0xF0, 0x9F, 0x8E, 0xA4}},
      {"empty uint8 list", EncodableValue(std::vector<uint8_t>{}), {8, 0}},
      {"uint8 list has no padding",
       EncodableValue(std::vector<uint8_t>{1, 2, 255}),
       {8, 3, 1, 2, 255}},
      {"empty int32 list has no padding",
       EncodableValue(std::vector<int32_t>{}),
       {9, 0}},
      {"int32 list pads to 4",
       EncodableValue(std::vector<int32_t>{1, -1}),
       {9, 2, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"empty int64 list has no padding",
       EncodableValue(std::vector<int64_t>{}),
       {10, 0}},
      {"int64 list pads to 8", EncodableValue(std::vector<int64_t>{2}),
       Concat({{10, 1}, Zeros(6), {2, 0, 0, 0, 0, 0, 0, 0}})},
      {"empty float64 list has no padding",
       EncodableValue(std::vector<double>{}),
       {11, 0}},
      {"float64 list pads to 8", EncodableValue(std::vector<double>{1.0, 1.5}),
       Concat({{11, 2}, Zeros(6), kOne, kOneAndHalf})},
      {"empty float32 list has no padding",
       EncodableValue(std::vector<float>{}),
       {14, 0}},
      {"float32 list pads to 4",
       EncodableValue(std::vector<float>{1.0f, -2.5f}),
       {14, 2, 0, 0, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x20, 0xC0}},
      {"empty list", EncodableValue(EncodableList{}), {12, 0}},
      {"list",
       EncodableValue(EncodableList{EncodableValue(), EncodableValue(true),
                                    EncodableValue("a")}),
       {12, 3, 0, 1, 7, 1, 'a'}},
      {"empty map", EncodableValue(EncodableMap{}), {13, 0}},
      {"map",
       EncodableValue(EncodableMap{{EncodableValue("a"), EncodableValue(1)}}),
       {13, 1, 7, 1, 'a', 3, 1, 0, 0, 0}},
      {"float64 in a list pads from message start",
       EncodableValue(EncodableList{EncodableValue(1.0)}),
       Concat({{12, 1, 6}, Zeros(5), kOne})},
      {"aligned float64 in a list gets no padding",
       EncodableValue(
           EncodableList{EncodableValue("abc"), EncodableValue(1.0)}),
       Concat({{12, 2}, Str("abc"), {6}, kOne})},
      {"float64 in a map pads from message start",
       EncodableValue(EncodableMap{{EncodableValue("k"), EncodableValue(1.5)}}),
       Concat({{13, 1}, Str("k"), {6}, Zeros(2), kOneAndHalf})},
      {"int32 list in a list pads from message start",
       EncodableValue(EncodableList{EncodableValue("a"),
                                    EncodableValue(std::vector<int32_t>{7})}),
       {12, 2, 7, 1, 'a', 9, 1, 0, 7, 0, 0, 0}},
      {"float64 list in a map pads from message start",
       EncodableValue(EncodableMap{{EncodableValue(int32_t{1}),
                                    EncodableValue(std::vector<double>{1.0})}}),
       Concat({{13, 1, 3, 1, 0, 0, 0, 11, 1}, Zeros(7), kOne})},
      {"map keys by alternative then value",
       EncodableValue(EncodableMap{
           {EncodableValue("b"), EncodableValue()},
           {EncodableValue(int64_t{1}), EncodableValue()},
           {EncodableValue("a"), EncodableValue()},
           {EncodableValue(int32_t{9}), EncodableValue()},
       }),
       Concat({{13, 4, 3, 9, 0, 0, 0, 0, 4, 1, 0, 0, 0, 0, 0, 0, 0, 0},
               Str("a"),
               {0},
               Str("b"),
               {0}})},
      {"meeting event",
       EncodableValue(EncodableMap{
           {EncodableValue("type"), EncodableValue("meeting_started")},
           {EncodableValue("appBundleId"), EncodableValue("Zoom.exe")},
           {EncodableValue("appDisplayName"), EncodableValue("Zoom")},
           {EncodableValue("timestamp"), EncodableValue(1700000000.0)},
       }),
       Concat({{13, 4},
               Str("appBundleId"),
               Str("Zoom.exe"),
               Str("appDisplayName"),
               Str("Zoom"),
               Str("timestamp"),
               {6},
               Zeros(5),  // the type byte is at offset 58
               kTimestamp,
               Str("type"),
               Str("meeting_started")})},
  };
}

// The same size format serves strings, lists and maps. In a typed list it counts elements, not
// bytes: two int32 are written as 2.
struct SizeCase {
  size_t size;
  Bytes header;  // the size as encoded
};

// Sizes below 254 are their own byte; 254 announces two little-endian bytes and 255 four. So 254
// can't stand for itself and becomes 254 254 0. The rows sit on both sides of each switch, at 253
// and 254 and at 0xFFFF and 0x10000.
inline const SizeCase kSizeCases[] = {
    {0, {0}},
    {253, {253}},
    {254, {254, 254, 0}},
    {0xFFFF, {254, 0xFF, 0xFF}},
    {0x10000, {255, 0x00, 0x00, 0x01, 0x00}},
    {0x123456, {255, 0x56, 0x34, 0x12, 0x00}},
};

// Values at the edges of their types, and nested ones, that must come back
// as they went.
inline std::vector<EncodableValue> RoundTripValues() {
  // The string with the inner nul needs its length of 10 spelled out, or it would end after "nul".
  // 300 elements take a three-byte size and 70000 characters a five-byte one. -0.0 equals 0.0
  // under ==, so only a look at the sign bit shows that it survived.
  return {
      EncodableValue(std::numeric_limits<int32_t>::min()),
      EncodableValue(std::numeric_limits<int32_t>::max()),
      EncodableValue(std::numeric_limits<int64_t>::min()),
      EncodableValue(std::numeric_limits<int64_t>::max()),
      EncodableValue(-0.0),
      EncodableValue(std::numeric_limits<double>::infinity()),
      EncodableValue(std::numeric_limits<double>::denorm_min()),
      EncodableValue(std::string("nul\0inside", 10)),
      EncodableValue(std::string(70000, 'z')),
      EncodableValue(std::vector<uint8_t>(300, 0xAB)),
      EncodableValue(
          std::vector<int32_t>{std::numeric_limits<int32_t>::min(), 0, 1}),
      EncodableValue(std::vector<int64_t>{std::numeric_limits<int64_t>::max()}),
      EncodableValue(std::vector<double>{-1.25, 1e-300}),
      EncodableValue(std::vector<float>{3.5f, -0.0f}),
      EncodableValue(EncodableList{
          EncodableValue("a"),
          EncodableValue(EncodableList{EncodableValue(std::vector<float>{1.f}),
                                       EncodableValue(2.0)}),
          EncodableValue(EncodableMap{
              {EncodableValue(EncodableList{EncodableValue(1)}),
               EncodableValue(EncodableMap{
                   {EncodableValue(0.25), EncodableValue(int64_t{3})}})}})}),
  };
}

// Holds no value to encode: a row is tied to its answer by position alone, so the rows and the
// list above EnvelopeCases must change together.
struct EnvelopeCase {
  const char* name;
  Bytes bytes;
};

// What the method codec writes, in order, for: a success without a value; a
// success with true; a success with 1.0; the error ("INVALID_ARGS", "bad");
// the error "E" without a message; the error ("E", "m") with the details
// [1]; the error ("E", "msg") with the details 1.0.
inline std::vector<EnvelopeCase> EnvelopeCases() {
  // Flag 0 is followed by a value, flag 1 by code, message and details. What is absent is still
  // written, as a null byte. The flag counts towards the offsets: 0 6 needs six zeros to reach 8,
  // and in the last row 1, "E" and "msg" take 9 bytes, so the type byte is at 9 and six zeros lead
  // to 16.
  return {
      {"success without value", {0, 0}},
      {"success with a value", {0, 1}},
      {"success pads from envelope start", Concat({{0, 6}, Zeros(6), kOne})},
      {"error with code and message",
       Concat({{1}, Str("INVALID_ARGS"), Str("bad"), {0}})},
      {"error with empty message", Concat({{1}, Str("E"), {0}, {0}})},
      {"error with details",
       Concat({{1}, Str("E"), Str("m"), {12, 1, 3, 1, 0, 0, 0}})},
      {"error details pad from envelope start",
       Concat({{1}, Str("E"), Str("msg"), {6}, Zeros(6), kOne})},
  };
}

// 4294967295, the largest size the format can hold. Times 4 or 8 it no longer fits in 32 bits, so
// a decoder has to check it against the bytes left without wrapping and before reserving memory.
// The tables below read it during their own initialization, so it stays defined above them.
inline const Bytes kHugeSize = {255, 0xFF, 0xFF, 0xFF, 0xFF};

// Some rows break just one rule. The int64 list claims 3 elements, 24 bytes, with 16 behind its
// size, so comparing 3 with 16 would let it pass. The map of 2 entries needs at least 4 bytes and
// has 3. The map with "k" twice is complete and is refused only for the repeated key.
struct MalformedCase {
  const char* name;
  // In the calls and envelopes, a wrong type comes in otherwise complete bytes: 3 1 0 0 0 0 is the
  // int32 1 as the name, then null arguments. Only a check of the type can refuse it.
  Bytes bytes;
};

// Values that must not decode, alone or as the arguments of a call or the
// value of a success envelope. Each is short whatever padding its position
// calls for.
inline const MalformedCase kMalformedValues[] = {
    {"unknown type byte 15", {15}},
    {"unknown type byte 128", {128}},
    {"unknown type byte 255", {255}},
    {"unknown type byte inside a list", {12, 2, 0, 42}},
    {"int32 cut short", {3, 1, 2, 3}},
    {"int64 cut short", {4, 1, 2, 3, 4, 5, 6, 7}},
    {"float64 without padding", {6}},
    {"float64 cut short", Concat({{6}, Zeros(6)})},
    {"string without size", {7}},
    {"string shorter than its size", {7, 5, 'a', 'b'}},
    {"three-byte size cut short", {7, 254, 1}},
    {"five-byte size cut short", {7, 255, 1, 0, 0}},
    {"string of 4 GiB", Concat({{7}, kHugeSize, {'a'}})},
    {"uint8 list of 4 GiB", Concat({{8}, kHugeSize, {1}})},
    {"int32 list without padding", {9, 1}},
    {"int32 list shorter than its size", {9, 2, 0, 0, 1, 0, 0, 0}},
    {"int32 list of 4 G elements", Concat({{9}, kHugeSize, Zeros(8)})},
    {"int64 list needing 8 bytes per element", Concat({{10, 3}, Zeros(16)})},
    {"int64 list of 4 G elements", Concat({{10}, kHugeSize, Zeros(8)})},
    {"float64 list of 4 G elements", Concat({{11}, kHugeSize, Zeros(8)})},
    {"float32 list of 4 G elements", Concat({{14}, kHugeSize, Zeros(8)})},
    {"float32 list shorter than its size", {14, 2, 0, 0, 0, 0, 0x80, 0x3F}},
    {"list shorter than its size", {12, 3, 0, 0}},
    {"list of 4 G elements", Concat({{12}, kHugeSize, {0, 0}})},
    {"map without the last value", {13, 1, 0}},
    {"map needing 2 bytes per entry", {13, 2, 0, 0, 0}},
    {"map of 4 G entries", Concat({{13}, kHugeSize, {0, 0}})},
    {"map with a repeated key",
     Concat({{13, 2}, Str("k"), {1}, Str("k"), {2}})},
};

// Calls that must not decode.
inline const MalformedCase kMalformedCalls[] = {
    {"empty", {}},
    {"name only", Str("isMonitoring")},
    {"null name", {0, 0}},
    {"int32 name", {3, 1, 0, 0, 0, 0}},
    {"list name", Concat({{12, 1}, Str("isMonitoring"), {0}})},
};

// Envelopes that must not decode.
inline const MalformedCase kMalformedEnvelopes[] = {
    {"flag 2", {2, 0}},
    {"flag 255", {255}},
    {"success without value", {0}},
    {"error without anything", {1}},
    {"error without details", Concat({{1}, Str("E"), {0}})},
    {"error with null code", {1, 0, 0, 0}},
    {"error with int32 code", {1, 3, 1, 0, 0, 0, 0, 0}},
    {"error with int32 message", Concat({{1}, Str("E"), {3, 1, 0, 0, 0, 0}})},
};

// A value that touches every kind of value, padding included.
inline EncodableValue RichValue() {
  // Encoding reorders the entries: the keys int32 2, int64 3 and float64 4.0 go before "a" to "d".
  // A change in one entry can alter the padding of those after it, because offsets run on through
  // the message.
  return EncodableValue(EncodableMap{
      {EncodableValue("a"),
       EncodableValue(EncodableList{
           EncodableValue(), EncodableValue(true), EncodableValue(false),
           EncodableValue(int32_t{-7}), EncodableValue(int64_t{1} << 40),
           EncodableValue(0.5), EncodableValue(std::string(300, 's'))})},
      {EncodableValue(int32_t{2}), EncodableValue(std::vector<uint8_t>{1, 2})},
      {EncodableValue(int64_t{3}), EncodableValue(std::vector<int32_t>{1, 2})},
      {EncodableValue(4.0), EncodableValue(std::vector<int64_t>{5})},
      {EncodableValue("b"), EncodableValue(std::vector<double>{0.25})},
      {EncodableValue("c"), EncodableValue(std::vector<float>{0.75f})},
      {EncodableValue("d"),
       EncodableValue(EncodableMap{{EncodableValue(), EncodableValue()}})},
  });
}

// `depth` levels of values: lists around lists, the innermost one holding
// `leaf` (or empty if `leaf` is empty).
inline Bytes NestedLists(int depth, const Bytes& leaf) {
  // Each pass opens a list of one element, so after depth - 1 passes one element is still owed.
  // Depth 3 without a leaf gives 12 1 12 1 12 0; a depth of 1 or less gives the innermost value
  // alone.
  Bytes bytes;
  for (int level = 1; level < depth; ++level) {
    bytes.push_back(12);
    bytes.push_back(1);
  }
  // A leaf replaces the innermost list and counts as a level: depth 3 with the leaf 0 gives 12 1
  // 12 1 0. Padding inside it has to suit its offset, 2 * (depth - 1).
  return Concat({bytes, leaf.empty() ? Bytes{12, 0} : leaf});
}

// The same with maps, each holding its inner value under a null key.
inline Bytes NestedMaps(int depth) {
  // The null key is written before the next level, which is its value: depth 3 gives 13 1 0 13 1 0
  // 13 0.
  Bytes bytes;
  for (int level = 1; level < depth; ++level) {
    bytes.push_back(13);
    bytes.push_back(1);
    bytes.push_back(0);
  }
  return Concat({bytes, {13, 0}});
}

// The list L(depth), with L(0) the int32 0 and L(d) the list [L(d - 1), 0].
inline Bytes ZeroChain(int depth) {
  // Built from the inside out, as each pass wraps the list so far. A level adds 7 bytes, so the
  // result has 5 + 7 * depth, and as int32 takes no padding it is valid at any offset.
  const Bytes zero = {3, 0, 0, 0, 0};
  Bytes bytes = zero;
  for (int level = 0; level < depth; ++level) {
    bytes = Concat({{12, 2}, bytes, zero});
  }
  return bytes;
}

// A map of two entries with the keys [L(depth), first] and
// [L(depth), second] and null values.
inline Bytes MapOfChainKeys(int depth, uint8_t first, uint8_t second) {
  // The keys differ at most in their last int32, so comparing them goes through the whole chain
  // first. An ordering that asks both a < b and b < a of equal elements doubles its work on each
  // level: at depth 20 that is more than a million visits to the bottom.
  const Bytes prefix = ZeroChain(depth);
  // After each prefix come the key's last int32 and the entry's null value. Equal first and second
  // make a repeated key. The result has 28 + 14 * depth bytes.
  return Concat({{13, 2, 12, 2},
                 prefix,
                 {3, first, 0, 0, 0, 0, 12, 2},
                 prefix,
                 {3, second, 0, 0, 0, 0}});
}

}  // namespace codec_test

#endif  // CORVANE_TESTS_CODEC_WIRE_TABLES_H_
