// The library's access point to the constructor of KivOperationOccurredEventArgs that a host
// never calls (see KivAccess.h): the database makes the arguments of the operations it records
// and reverts with their record buffer and its valid length; a host has the constructor without
// a buffer.
#pragma once

#include <any>
#include <cstdint>
#include <utility>
#include <vector>

#include <kiv/foundation/KivEventArgs.h>

namespace Veltrane::Oristal::DataObjects {

class KivOperationOccurredEventArgsAccess {
public:
    // ArgumentOutOfRangeException when the length is negative or larger than the buffer.
    static KivOperationOccurredEventArgs Make(KivOperationCode operationCode, std::any operationData,
                                              std::vector<std::uint8_t> buffer, std::int32_t length) {
        return KivOperationOccurredEventArgs(operationCode, std::move(operationData), std::move(buffer), length);
    }
};

}  // namespace Veltrane::Oristal::DataObjects
