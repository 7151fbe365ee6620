/*
 * Runs a callable and turns the KivException it throws into something a test can compare: its
 * status, a copy of the exception, or one named parameter.
 */
#include "support/KivStatus.h"

#include <gtest/gtest.h>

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

DO::KivException Failure(const std::function<void()>& call) {
    try {
        call();
    } catch (const DO::KivException& failure) {
        return failure;
    }
    // ADD_FAILURE records the failure without leaving the function, so the caller still gets an
    // exception object and goes on.
    ADD_FAILURE() << "the call threw no KivException";
    return DO::KivException("none");
}

std::string Parameter(const DO::KivException& failure, std::string_view name) {
    std::string value;
    failure.Parameters().TryGetValue(name, value);
    return value;
}

}  // namespace KivTest
