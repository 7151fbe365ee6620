// Engine base classes of the test modules: the loader is a layer below the real engine
// contract, so its tests make engines of these small stand-ins.
#pragma once

#include <string>

namespace KivTestEngines {

class TestEngine {
public:
    virtual ~TestEngine() = default;
    virtual std::string ClassName() const = 0;
};

// A base class no module of the tests is built for but one.
class OtherEngine {
public:
    virtual ~OtherEngine() = default;
};

inline constexpr const char* kTestEngineClass = "Kiv.Tests.KivTestEngine";

}  // namespace KivTestEngines
