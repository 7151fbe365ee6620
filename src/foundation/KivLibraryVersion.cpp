#include <kiv/foundation/KivLibraryVersion.h>

// The numbers come from the project version, passed in by the build (src/foundation/CMakeLists.txt).
namespace Veltrane::Oristal::DataObjects {

KivVersionNumbers KivLibraryVersion() noexcept {
    return {KIV_BUILD_VERSION_MAJOR, KIV_BUILD_VERSION_MINOR, KIV_BUILD_VERSION_PATCH};
}

const char* KivLibraryVersionText() noexcept { return KIV_BUILD_VERSION_STRING; }

}  // namespace Veltrane::Oristal::DataObjects
