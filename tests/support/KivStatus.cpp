#include "support/KivStatus.h"

#include <kiv/foundation/KivException.h>

namespace KivTest {

namespace DO = Veltrane::Oristal::DataObjects;

DO::KivCompletionStatus StatusOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const DO::KivException& failure) {
        return failure.ErrorCode();
    }
    return DO::KivCompletionStatus::Success;
}

}  // namespace KivTest
