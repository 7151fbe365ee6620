// The cache policy: collecting the oldest cached rows when the cache has grown beyond its size.
#include <chrono>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <kiv/database/KivDatabase.h>
#include <kiv/foundation/KivTrace.h>
#include <kiv/rows/KivRows.h>
#include <kiv/schema/KivTable.h>

namespace Veltrane::Oristal::DataObjects {

namespace {

// Bytes the allocator holds in use, where the platform tells; 0 elsewhere.
std::int64_t BytesInUse() noexcept {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    return static_cast<std::int64_t>(mallinfo2().uordblks);
#else
    return 0;
#endif
}

}  // namespace

std::int64_t KivDatabase::SteadyNanoseconds() noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void KivDatabase::CollectCacheRows() {
    const std::int64_t now = SteadyNanoseconds();
    // Measured in nanoseconds, so that an interval of 0 lets every load collect.
    if (now - m_lastCollected <= static_cast<std::int64_t>(m_collectionInterval) * 1000000) return;
    KivTable* base = PrincipalBaseTable();
    const std::int32_t cached = base != nullptr && !base->IsDisposed() ? base->Rows().Count() : 0;
    if (cached > m_maxCacheSize) {
        const bool tracing = KivTrace::IsBooleanSwitchOn();
        const std::int64_t bytesBefore = tracing ? BytesInUse() : 0;
        const auto start = std::chrono::steady_clock::now();
        // The oldest ids are at the end of the cache order list; releasing changes the list, so
        // the ids are taken first.
        const std::int32_t excess = cached - std::max(m_maxCacheSize, std::int32_t{0});
        KivRowIdArray oldest;
        std::vector<std::int32_t> taken;
        taken.reserve(static_cast<std::size_t>(excess));
        for (auto it = m_cachedrowids.end();
             it != m_cachedrowids.begin() && static_cast<std::int32_t>(taken.size()) < excess;)
            taken.push_back(*--it);
        for (std::int32_t rowId : taken) oldest.AddLast(rowId);
        ReleaseRows(oldest, KivRowAction::UncachingRelease);
        if (tracing) {
            const auto spent =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            const std::int64_t reclaimed = std::max<std::int64_t>(bytesBefore - BytesInUse(), 0);
            WriteToDatabaseListener("Collected " + std::to_string(taken.size()) + " rows " +
                                                          std::to_string(reclaimed) + " bytes in " +
                                                          std::to_string(spent.count()) + " ms. " +
                                                          std::to_string(m_cachedrowids.Count()) + "/" +
                                                          std::to_string(base->Rows().Count()) + " rows left");
        }
    }
    m_lastCollected = now;
}

}  // namespace Veltrane::Oristal::DataObjects
