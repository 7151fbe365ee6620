// Allocations of a stretch of code, for the tests that hold a hot path to allocating nothing. A
// program that links kiv_test_allocations has the global operator new replaced by one that
// counts while counting is on and can be told to fail the next allocation; no other test program
// links it, so their allocations stay the platform's own.
#pragma once

namespace KivTest::Allocations {

// Starts counting from zero.
void StartCounting() noexcept;
// Stops counting; the number of allocations since StartCounting.
long StopCounting() noexcept;
// The next allocation throws std::bad_alloc.
void FailNext() noexcept;

}  // namespace KivTest::Allocations
