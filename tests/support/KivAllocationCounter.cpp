/*
 * Puts malloc and free behind the global operator new and delete, with the plain and array forms
 * of new both going through Allocate. StartCounting, StopCounting and FailNext steer it through
 * three atomics.
 */
#include "support/KivAllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
std::atomic<bool> g_failNext{false};

void* Allocate(std::size_t size) {
    // The exchange clears the flag as it reads it, so one FailNext fails one allocation, and that
    // one isn't counted.
    if (g_failNext.exchange(false, std::memory_order_relaxed)) throw std::bad_alloc();
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would be taken for exhaustion here.
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

namespace KivTest::Allocations {

void StartCounting() noexcept {
    g_allocations = 0;
    g_counting = true;
}

long StopCounting() noexcept {
    g_counting = false;
    return g_allocations.load();
}

void FailNext() noexcept { g_failNext = true; }

}  // namespace KivTest::Allocations
