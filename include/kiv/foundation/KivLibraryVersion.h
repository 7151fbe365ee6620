// The version of the library a program runs with. <kiv/KivVersion.h> gives the version a program
// was compiled against (KIV_VERSION_MAJOR, KIV_VERSION_MINOR, KIV_VERSION_PATCH); a host that wants
// to be sure both agree compares them at start-up:
//   if (KivLibraryVersion().Major != KIV_VERSION_MAJOR) ...
#pragma once

#include <cstdint>

#include <kiv/common/KivApi.h>

namespace Veltrane::Oristal::DataObjects {

// A library version: major, minor and patch numbers; libraries of one major version are
// compatible with each other (the shared library's soname carries the major version).
struct KivVersionNumbers {
    std::int32_t Major = 0;
    std::int32_t Minor = 0;
    std::int32_t Patch = 0;
};

// The version of the loaded library.
KIV_API KivVersionNumbers KivLibraryVersion() noexcept;
// The same as text, "major.minor.patch".
KIV_API const char* KivLibraryVersionText() noexcept;

}  // namespace Veltrane::Oristal::DataObjects
