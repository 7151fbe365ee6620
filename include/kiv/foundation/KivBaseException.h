// The plain base exception: a failure with no kind and no message. Raised where the library
// reports a failure without saying more, such as adding a key that KivCIStringDictionary already
// holds or reading a key it lacks. what() is the empty text.
#pragma once

#include <exception>

#include <kiv/common/KivApi.h>

namespace Veltrane::Oristal::DataObjects {

// The plain base exception: a failure with no kind and no message.
class KIV_API KivBaseException : public std::exception {
public:
    KivBaseException() noexcept = default;
    ~KivBaseException() override;
    const char* what() const noexcept override;
};

}  // namespace Veltrane::Oristal::DataObjects
