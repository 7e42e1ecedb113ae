#ifndef CORVANE_TESTS_CODEC_ALLOCATION_COUNTER_H_
#define CORVANE_TESTS_CODEC_ALLOCATION_COUNTER_H_

#include <cstddef>

namespace codec_test {

// Counts the bytes requested through operator new on any thread between
// StartCountingAllocations and the matching StopCountingAllocations, which
// returns the count. The executable's operator new is replaced to do this.
void StartCountingAllocations();
size_t StopCountingAllocations();

}  // namespace codec_test

#endif  // CORVANE_TESTS_CODEC_ALLOCATION_COUNTER_H_
