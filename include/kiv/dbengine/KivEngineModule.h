// Engines outside the library live in modules: shared objects loaded at run time and asked for
// an engine by its full class name.
//
// What a module exports. Two C functions, both defined by KIV_ENGINE_MODULE in one source file
// of the module:
//
//   const KivEngineModuleAbi* KivEngineModuleAbiInfo();    what the module was built against
//   KivEngineFactory<Engine>* KivEngineModuleFactory();    the module's engine factory
//
//   // in the module:
//   class SQLiteFactory final : public KivEngineFactory<KivDbEngine> { ... };
//   KivEngineFactory<KivDbEngine>* TheFactory() { static SQLiteFactory factory; return &factory; }
//   KIV_ENGINE_MODULE(KivDbEngine, TheFactory)
//
// The ABI check. The loader reads KivEngineModuleAbiInfo first and touches nothing else of the
// module unless its Version is this library's KivEngineModuleAbiVersion; then the C++ ABI (the
// compiler's and the standard library's string ABI) and the engine type must match too: the
// mangled name of the engine base class the module makes must be that of the class the caller
// asks for. Only then is KivEngineModuleFactory called. Both symbols must be the module's own,
// not found in a library the module depends on. A refused module is unloaded again.
//
// Why a template on the engine type. This loader sits below the engine contract: it knows
// nothing of the engine class, only that a module hands out objects of one base type through a
// factory interface. KivEngineFactory<Engine> is that interface with the base type as parameter,
// so the engine factory instantiates it for KivDbEngine and gets typed engines back, with no
// untyped pointer on the way. Engine must have a virtual destructor: the engines come back as
// std::unique_ptr<Engine>, deleted by whoever holds them.
//
// Where modules are looked for (LocateModule):
//  1. an absolute file name: that file, and nothing else;
//  2. a relative name: joined with the directory of the running program, then with the
//     directory the library itself was loaded from (where the library's engine modules are
//     installed beside it), then with each absolute directory of the environment variable
//     "path" (';'-separated), first to last.
// The current directory is never searched: a relative name is never tried as given, and empty
// and relative elements of "path" are skipped. A module is code that runs inside the host, so
// only the places the installation controls may supply it. Only regular files count.
// A file name ending in ".dll" (any case) names this platform's shared object of that module:
// "KivSQLiteEngine.dll" is looked for as "libKivSQLiteEngine.so".
//
// Lifetime. A module is loaded once per file: loading it again under another spelling of its
// path (symbolic links, "..") reuses it. Modules stay loaded until the process ends, because the
// engines they made run their code and a host may keep an engine as long as it likes. Like the
// rest of the library, the loader is not synchronised: load from one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>

#include <kiv/common/KivApi.h>

namespace Veltrane::Oristal::DataObjects::DbEngine {

// Raised whenever KivEngineFactory, the engine classes a module derives from, or the way a
// module is entered changes incompatibly; a module built against another version is refused.
inline constexpr std::uint32_t KivEngineModuleAbiVersion = 1;

// The compiler's C++ ABI and the standard library's string ABI a module was built with.
inline constexpr std::uint32_t KivEngineModuleCxxAbi = __GXX_ABI_VERSION * 10u + _GLIBCXX_USE_CXX11_ABI;

inline constexpr const char* KivEngineModuleAbiSymbol = "KivEngineModuleAbiInfo";
inline constexpr const char* KivEngineModuleFactorySymbol = "KivEngineModuleFactory";

// What KivEngineModuleAbiInfo returns. Version comes first and keeps its place in every version,
// so that a module of any version can be asked; the other fields are read only when it matches.
struct KivEngineModuleAbi {
    std::uint32_t Version;
    std::uint32_t CxxAbi;
    // typeid(Engine).name() of the engine base class the module's factory makes.
    const char* EngineType;
};

// The engine factory of a module. The module owns it (a static object, typically); it is never
// deleted through this interface.
template <class Engine>
class KivEngineFactory {
public:
    // A new engine of the class with that full name (exactly as written), or null when the
    // module holds no such class.
    virtual std::unique_ptr<Engine> CreateEngine(std::string_view className) const = 0;

protected:
    KivEngineFactory() = default;
    KivEngineFactory(const KivEngineFactory&) = default;
    KivEngineFactory& operator=(const KivEngineFactory&) = default;
    ~KivEngineFactory() = default;
};

// Loads engine modules (shared objects) and makes engines from them by class name.
class KIV_API KivEngineModuleLoader {
public:
    // The module file the engine registry names for the engine class: the entry of that class
    // (compared without regard to case) in the file KivEngineTypeRegistry::GetDbEngineRegistryFile
    // finds. nullopt when there is no registry file, it does not list the class, or it cannot be
    // read; an entry with an empty module file gives the empty string (the class is part of the
    // library).
    static std::optional<std::string> RegisteredModuleFile(std::string_view className) noexcept;

    // The absolute path of the module file, found as described above (symbolic links resolved);
    // the empty string when it is found nowhere or the name is empty.
    static std::string LocateModule(std::string_view moduleFile);

    // Locates and loads the module (or reuses it when it is loaded already), checks its ABI and
    // returns its factory. Failures:
    //  - ArgumentException for an empty file name;
    //  - std::filesystem::filesystem_error (no_such_file_or_directory) when the module is found
    //    nowhere; the message says where it was looked for;
    //  - InvalidOperationException naming the module's path when it cannot be loaded (not a
    //    shared object, missing dependencies), lacks either symbol, was built against another
    //    ABI version, C++ ABI or engine type, or its factory function gives none.
    template <class Engine>
    static KivEngineFactory<Engine>& LoadFactory(std::string_view moduleFile) {
        const LoadedModule module = Load(moduleFile, typeid(Engine).name());
        auto* const function = reinterpret_cast<KivEngineFactory<Engine>* (*)()>(module.Factory);
        KivEngineFactory<Engine>* const factory = function();
        if (factory == nullptr) ThrowNoFactory(*module.Path);
        return *factory;
    }

private:
    using FactoryFunction = void (*)();
    struct LoadedModule {
        const std::string* Path;
        FactoryFunction Factory;
    };

    static LoadedModule Load(std::string_view moduleFile, const char* engineType);
    [[noreturn]] static void ThrowNoFactory(const std::string& path);
};

}  // namespace Veltrane::Oristal::DataObjects::DbEngine

// Defines the two entry points of an engine module: EngineType is the engine base class the
// factory makes, factoryFunction a function without arguments returning the module's
// KivEngineFactory<EngineType>*. Use once, at namespace scope, in one source file of the module.
#define KIV_ENGINE_MODULE(EngineType, factoryFunction)                                                    \
    extern "C" KIV_API const ::Veltrane::Oristal::DataObjects::DbEngine::KivEngineModuleAbi*                \
    KivEngineModuleAbiInfo() {                                                                             \
        static const ::Veltrane::Oristal::DataObjects::DbEngine::KivEngineModuleAbi abi{                   \
            ::Veltrane::Oristal::DataObjects::DbEngine::KivEngineModuleAbiVersion,                         \
            ::Veltrane::Oristal::DataObjects::DbEngine::KivEngineModuleCxxAbi, typeid(EngineType).name()}; \
        return &abi;                                                                                       \
    }                                                                                                      \
    extern "C" KIV_API ::Veltrane::Oristal::DataObjects::DbEngine::KivEngineFactory<EngineType>*          \
    KivEngineModuleFactory() {                                                                             \
        return factoryFunction();                                                                          \
    }
