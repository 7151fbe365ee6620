// The progress callback of the long database operations: called only when the host gave one.
#pragma once

#include <cstdint>
#include <string_view>

#include <kiv/database/KivDatabase.h>

namespace Veltrane::Oristal::DataObjects {

inline void ReportProgress(const KivProgressCallback& progress, std::string_view step, std::int64_t done,
                           std::int64_t total) {
    if (progress) progress(step, done, total);
}

}  // namespace Veltrane::Oristal::DataObjects
