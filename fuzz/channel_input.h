#ifndef CORVANE_FUZZ_CHANNEL_INPUT_H_
#define CORVANE_FUZZ_CHANNEL_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvane_fuzz {

// An input of channel_fuzzer is a sequence of steps. Each step is an op byte,
// taken modulo kCount so that every byte is some step, and its operands. A
// "blob" operand is a length byte (255: a little-endian uint16 length
// follows) and that many bytes. A step cut short by the end of the input is
// dropped.
enum class Op : uint8_t {
  kMethodBytes,  // blob: a raw message on the method channel
  kEventBytes,   // blob: a raw message on the event channel
  kCall,         // call byte (modulo Call::kCount) and its operands
  kTick,         // every timer of the platform thread fires once
  kSessions,     // count byte (255: the audio system is unreachable), then
                 // one session byte each (see SessionFromByte)
  kProcessName,  // process id byte (modulo kProcessIds), blob of UTF-16LE
                 // code units (an odd last byte is dropped)
  kSettle,       // waits briefly for the worker to run two more passes
  kNotify,       // the audio system reports a change (wakes a subscriber)
  // The audio system stops answering the looks of getCaptureSessions: a
  // look begun from now on waits, and so do the calls that share it.
  kHoldProbe,
  // The audio system answers again; every call still waiting gets its
  // reply, through the platform thread, before the next step.
  kReleaseProbe,
  // While calls wait for a held look: waits until the look runs out of
  // time and they are answered. Only an input that MayWaitOutALook picks
  // does so, once; otherwise this is kReleaseProbe.
  kWaitOutLook,
  // The audio system stops answering the monitors' passes too (a Core
  // Audio call has no timeout): the pass under way when it lists the
  // sessions, and every later one, hangs there. Nothing on the platform
  // thread may wait for them: a stop, a start with other options, a
  // restart and the plugin's destruction are answered (or done) at once.
  kHoldPasses,
  // The hung passes go on, and those of stopped monitors reach nobody.
  kReleasePasses,
  kCount,
};

// Well-formed calls, as the Dart side makes them.
enum class Call : uint8_t {
  // An hour's interval and wakeOnChange: the harnesses' probes report a
  // change after every pass and their plugins wait no settle after one, so
  // the passes run back to back.
  kStartBackToBack,
  kStartInterval1,
  kStartInt32,  // 4 bytes: a little-endian int32 interval
  kStartInt64,  // 8 bytes: a little-endian int64 interval
  kStartNoArguments,
  kStop,
  kIsMonitoring,
  kGetKnownApps,
  kAddApp,  // blob: bundle id, blob: display name (any bytes, UTF-8 or not)
  kListen,
  kCancel,
  // 5 bytes: the choices of pollingIntervalSeconds, captureDevices,
  // startDelaySeconds, endGraceSeconds and wakeOnChange (see the tables in
  // channel_calls.h), each taken modulo the size of its table; most
  // choices are valid.
  kStartWithOptions,
  kRemoveApp,    // blob: bundle id
  kGetSessions,  // 1 byte: the choice of captureDevices
  kGetActiveMeetings,
  kCount,
};

// A look that runs out of time takes the plugin's whole timeout (2 s, twice
// when libFuzzer runs the input again to look for a leak), some thousand
// inputs' worth. Left to every input that asks, the corpus would soon be
// full of such inputs, and their mutations with them. So only one input in
// kWaitOutOneIn may, picked by a hash of all its bytes: the same input
// always does the same, and few of the inputs mutated from it do. Some 3%
// of the inputs ask (a held look, then a wait), so about one in 8000 waits
// a look out: a few percent of the fuzzing time.
inline constexpr uint32_t kWaitOutOneIn = 256;

inline bool MayWaitOutALook(const uint8_t* data, size_t size) {
  uint32_t hash = 2166136261u;  // FNV-1a
  for (size_t i = 0; i < size; ++i) {
    hash = (hash ^ data[i]) * 16777619u;
  }
  return hash % kWaitOutOneIn == 0;
}

// Process ids 0 to kProcessIds - 1; id 0 is the one a pass must skip.
inline constexpr uint8_t kProcessIds = 8;

// Session byte: low three bits the process id, the next two the state (0
// inactive, 1 active, 2 expired, 3 a state no audio system reports).
inline constexpr uint8_t SessionByte(uint8_t process_id, uint8_t state) {
  return static_cast<uint8_t>((process_id & 7) | ((state & 3) << 3));
}

// Reads the steps' operands; every read fails once the input runs out.
class ChannelInput {
 public:
  ChannelInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool empty() const { return position_ == size_; }

  bool ReadByte(uint8_t* byte) {
    if (position_ == size_) {
      return false;
    }
    *byte = data_[position_++];
    return true;
  }

  bool ReadFixed(size_t count, std::vector<uint8_t>* bytes) {
    if (size_ - position_ < count) {
      position_ = size_;
      return false;
    }
    bytes->assign(data_ + position_, data_ + position_ + count);
    position_ += count;
    return true;
  }

  bool ReadBlob(std::vector<uint8_t>* bytes) {
    uint8_t first;
    if (!ReadByte(&first)) {
      return false;
    }
    size_t count = first;
    if (first == 255) {
      std::vector<uint8_t> length;
      if (!ReadFixed(2, &length)) {
        return false;
      }
      count = static_cast<size_t>(length[0]) |
              (static_cast<size_t>(length[1]) << 8);
    }
    return ReadFixed(count, bytes);
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

}  // namespace corvane_fuzz

#endif  // CORVANE_FUZZ_CHANNEL_INPUT_H_
