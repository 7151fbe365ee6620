// Lookups that read storage (a row by id, whether a row exists, a row's class, whether a class
// has rows) answer empty only for what is not there. Storage that cannot answer (another
// client's lock, a damaged file) is raised: a library failure passes on unchanged, any other
// becomes the library's failure with it as the cause and the row id (or the class) as parameter.
#pragma once

#include <cstdint>
#include <exception>
#include <string_view>

#include <kiv/foundation/KivException.h>

#include "foundation/KivExceptionAccess.h"

namespace Veltrane::Oristal::DataObjects {

template <typename Lookup>
auto LookUpInStorage(std::int32_t rowId, Lookup&& lookup) -> decltype(lookup()) {
    try {
        return lookup();
    } catch (const KivException&) {
        throw;
    } catch (const std::exception&) {
        throw KivExceptionAccess::Create(KivCompletionStatus::InternalDatabaseError, std::current_exception(), rowId);
    }
}

template <typename Lookup>
auto LookUpInStorage(std::string_view className, Lookup&& lookup) -> decltype(lookup()) {
    try {
        return lookup();
    } catch (const KivException&) {
        throw;
    } catch (const std::exception&) {
        throw KivExceptionAccess::Create(KivCompletionStatus::InternalDatabaseError, std::current_exception(),
                                         className, "");
    }
}

}  // namespace Veltrane::Oristal::DataObjects
