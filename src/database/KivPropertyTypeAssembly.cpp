/*
 * Looks up a module's value types by full name.
 */
#include "database/KivPropertyTypeAssembly.h"

namespace Veltrane::Oristal::DataObjects {

KivPropertyTypeAssembly::~KivPropertyTypeAssembly() = default;

// Compares case-sensitively, and the first match wins. Types() is module code, so whatever it
// throws becomes null here instead of breaking noexcept.
const Data::DataType* KivPropertyTypeAssembly::Find(std::string_view fullName) const noexcept {
    try {
        for (const Data::DataType* type : Types())
            if (type != nullptr && type->FullName() == fullName) return type;
    } catch (...) {
    }
    return nullptr;
}

}  // namespace Veltrane::Oristal::DataObjects
