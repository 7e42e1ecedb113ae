#ifndef CORVANE_TESTS_STRESS_STRESS_RANDOM_H_
#define CORVANE_TESTS_STRESS_STRESS_RANDOM_H_

#include <cstddef>
#include <cstdint>

namespace corvane_test {

// SplitMix64: small, fast, and the same sequence from the same seed with
// every compiler and standard library, so that a printed seed replays the
// run anywhere (std::uniform_int_distribution gives no such promise).
class StressRandom {
 public:
  explicit StressRandom(uint64_t seed) : state_(seed) {}

  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

  // Uniform in [0, bound); bound > 0. The modulo bias is far below anything
  // a stress run could notice.
  std::size_t Below(std::size_t bound) {
    return static_cast<std::size_t>(Next() % bound);
  }

  // True with probability 1 / n.
  bool OneIn(std::size_t n) { return Below(n) == 0; }

 private:
  uint64_t state_;
};

}  // namespace corvane_test

#endif  // CORVANE_TESTS_STRESS_STRESS_RANDOM_H_
