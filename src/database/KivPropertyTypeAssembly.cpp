#include "database/KivPropertyTypeAssembly.h"

#include <kiv/common/KivSwallowedException.h>

namespace Veltrane::Oristal::DataObjects {

KivPropertyTypeAssembly::~KivPropertyTypeAssembly() = default;

const Data::DataType* KivPropertyTypeAssembly::Find(std::string_view fullName) const noexcept {
    try {
        for (const Data::DataType* type : Types())
            if (type != nullptr && type->FullName() == fullName) return type;
    } catch (...) {
        Common::TraceSwallowedException();
    }
    return nullptr;
}

}  // namespace Veltrane::Oristal::DataObjects
