#include <kiv/dbengine/KivEngineModule.h>

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include <kiv/common/KivCaseInsensitive.h>
#include <kiv/common/KivErrors.h>
#include <kiv/common/KivSwallowedException.h>
#include <kiv/dbengine/KivEngineTypeRegistry.h>
#include <kiv/foundation/KivHelpers.h>
#include <kiv/foundation/KivTrace.h>

namespace Veltrane::Oristal::DataObjects::DbEngine {

namespace fs = std::filesystem;
using Common::ArgumentException;
using Common::InvalidOperationException;

namespace {

constexpr std::string_view kWindowsModuleSuffix = ".dll";
// Environment names are case-sensitive on this platform, so this is a different variable from
// PATH.
constexpr std::string_view kSearchListVariable = "path";

using FactoryFunction = void (*)();

// EngineType is an own copy of the type name, kept so that later requests can be compared with it
// without entering the module again.
struct Module {
    void* Handle;
    std::string EngineType;
    FactoryFunction Factory;
};

// False for an empty string too, which is how unknown directories and empty list elements drop out
// of the search.
bool IsAbsolute(std::string_view path) noexcept { return !path.empty() && path.front() == '/'; }

// "KivSQLiteEngine.dll" -> "libKivSQLiteEngine.so"; any other name unchanged. Only the last
// component of the name is renamed.
std::string PlatformModuleName(std::string_view moduleFile) {
    const std::size_t slash = moduleFile.rfind('/');
    const std::string_view directory = slash == std::string_view::npos ? std::string_view() : moduleFile.substr(0, slash + 1);
    std::string_view name = slash == std::string_view::npos ? moduleFile : moduleFile.substr(slash + 1);
    // With <=, a name that is nothing but ".dll" stays unchanged instead of becoming "lib.so".
    if (name.size() <= kWindowsModuleSuffix.size() ||
        !Common::EqualsIgnoreCase(name.substr(name.size() - kWindowsModuleSuffix.size()), kWindowsModuleSuffix))
        return std::string(moduleFile);
    name.remove_suffix(kWindowsModuleSuffix.size());
    // "sub/Foo.DLL" becomes "sub/libFoo.so", while "libFoo.dll" becomes "libFoo.so" without a
    // second prefix. The prefix test is case-sensitive, unlike the suffix test.
    return std::string(directory) + (name.starts_with("lib") ? "" : "lib") + std::string(name) + ".so";
}

// The canonical path of the candidate when it is a regular file (after following links).
std::optional<std::string> RegularFile(const fs::path& candidate) noexcept {
    try {
        std::error_code error;
        if (!fs::is_regular_file(candidate, error) || error) return std::nullopt;
        const fs::path canonical = fs::canonical(candidate, error);
        if (error) return std::nullopt;
        return canonical.string();
    } catch (...) {
        Common::TraceSwallowedException();
        return std::nullopt;
    }
}

// Never called: its address tells dladdr which loaded object contains this code.
void LibraryAnchor() {}

// The directory this library was loaded from; empty when it is not known as an absolute path.
std::string LibraryDirectory() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&LibraryAnchor), &info) == 0 || info.dli_fname == nullptr) return {};
    // The linker may report a relative name, whose meaning would change with the current
    // directory.
    if (!IsAbsolute(info.dli_fname)) return {};
    return fs::path(info.dli_fname).parent_path().string();
}

// The trusted directories a relative module name is joined with, in search order.
std::vector<std::string> SearchDirectories() {
    std::vector<std::string> directories;
    // Taken by value because the elements of an initializer list are const and could not be moved
    // from.
    for (std::string directory : {KivHelpers::ProgramDirectory(), LibraryDirectory()})
        if (IsAbsolute(directory)) directories.push_back(std::move(directory));
    if (const char* list = std::getenv(std::string(kSearchListVariable).c_str())) {
        std::string_view rest(list);
        while (true) {
            // For "/a;;b;/c" the elements are "/a", "", "b" and "/c"; the first and last are kept.
            // At the last one end is npos, so substr takes the whole rest and the loop stops.
            const std::size_t end = rest.find(';');
            const std::string_view element = rest.substr(0, end);
            if (IsAbsolute(element)) directories.emplace_back(element);
            if (end == std::string_view::npos) break;
            rest.remove_prefix(end + 1);
        }
    }
    return directories;
}

// Loaded modules by canonical path; never unloaded. Databases in several threads load engines:
// the map is used under ModulesMutex() only.
std::map<std::string, Module, std::less<>>& LoadedModules() {
    // A std::map keeps its nodes in place when others are added, and Load relies on this when it
    // returns a pointer to a key.
    static std::map<std::string, Module, std::less<>> modules;
    return modules;
}

std::mutex& ModulesMutex() {
    static std::mutex mutex;
    return mutex;
}

// The reason is a clause without a full stop, since one is appended.
[[noreturn]] void Refuse(const std::string& path, const std::string& reason) {
    throw InvalidOperationException("The engine module '" + path + "' cannot be used: " + reason + ".");
}

// The symbol when the module itself defines it; null when it is absent or only found in a
// library the module depends on.
void* OwnSymbol(void* handle, const char* name) {
    void* const symbol = ::dlsym(handle, name);
    if (symbol == nullptr) return nullptr;
    link_map* map = nullptr;
    Dl_info info{};
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr) return nullptr;
    if (::dladdr(symbol, &info) == 0 || info.dli_fname == nullptr || map->l_name == nullptr) return nullptr;
    // Both names come from the linker's records of loaded objects, so a symbol found in a
    // dependency shows that library's name and is rejected.
    return std::strcmp(info.dli_fname, map->l_name) == 0 ? symbol : nullptr;
}

// Drops the loader's reference to a module it refused; the module is unloaded unless something
// else (the host, say) holds it too.
class ModuleHandle {
public:
    explicit ModuleHandle(void* handle) noexcept : m_handle(handle) {}
    ~ModuleHandle() {
        if (m_handle != nullptr) ::dlclose(m_handle);
    }
    ModuleHandle(const ModuleHandle&) = delete;
    ModuleHandle& operator=(const ModuleHandle&) = delete;
    void* Get() const noexcept { return m_handle; }
    // Passes the reference to the caller; the destructor then finds null and closes nothing.
    void* Release() noexcept { return std::exchange(m_handle, nullptr); }

private:
    void* m_handle;
};

// Code in a shared object runs as it loads, before any check of what it exports: a module that
// another user could have written (the file, or any directory on its way, which lets that user
// put another file in its place) is refused before it is loaded. Writable by others means: owned
// by a user other than this process's and root; writable by everyone (a directory with the
// sticky bit, such as /tmp, lets nobody replace another's entry); or writable by a group other
// than this process's own.
void RefuseWritableByOthers(const std::string& path) {
    const uid_t self = ::geteuid();
    const gid_t group = ::getegid();
    fs::path walked;
    for (const fs::path& part : fs::path(path)) {
        walked /= part;
        struct stat info {};
        if (::stat(walked.c_str(), &info) != 0) Refuse(path, "'" + walked.string() + "' cannot be inspected");
        const bool directory = S_ISDIR(info.st_mode);
        if (info.st_uid != self && info.st_uid != 0)
            Refuse(path, "'" + walked.string() + "' belongs to another user");
        if ((info.st_mode & S_IWOTH) != 0 && !(directory && (info.st_mode & S_ISVTX) != 0))
            Refuse(path, "'" + walked.string() + "' can be written by every user");
        if ((info.st_mode & S_IWGRP) != 0 && info.st_gid != group && !(directory && (info.st_mode & S_ISVTX) != 0))
            Refuse(path, "'" + walked.string() + "' can be written by the users of another group");
    }
}

Module Open(const std::string& path, const char* engineType) {
    RefuseWritableByOthers(path);
    ModuleHandle handle(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (handle.Get() == nullptr) {
        const char* error = ::dlerror();
        Refuse(path, std::string("it cannot be loaded (") + (error != nullptr ? error : "unknown error") + ")");
    }
    void* const abiSymbol = OwnSymbol(handle.Get(), KivEngineModuleAbiSymbol);
    if (abiSymbol == nullptr) Refuse(path, std::string("it does not export ") + KivEngineModuleAbiSymbol);
    const auto abiFunction = reinterpret_cast<const KivEngineModuleAbi* (*)()>(abiSymbol);
    const KivEngineModuleAbi* const abi = abiFunction();
    if (abi == nullptr) Refuse(path, std::string(KivEngineModuleAbiSymbol) + " gives no description");
    if (abi->Version != KivEngineModuleAbiVersion)
        Refuse(path, "it was built for engine module ABI version " + std::to_string(abi->Version) +
                         ", this library uses version " + std::to_string(KivEngineModuleAbiVersion));
    if (abi->CxxAbi != KivEngineModuleCxxAbi)
        Refuse(path, "it was built with C++ ABI " + std::to_string(abi->CxxAbi) + ", this library with " +
                         std::to_string(KivEngineModuleCxxAbi));
    if (abi->EngineType == nullptr || std::strcmp(abi->EngineType, engineType) != 0)
        Refuse(path, "it makes engines of another base class than the one asked for");
    void* const factorySymbol = OwnSymbol(handle.Get(), KivEngineModuleFactorySymbol);
    if (factorySymbol == nullptr) Refuse(path, std::string("it does not export ") + KivEngineModuleFactorySymbol);
    std::string type = abi->EngineType;
    return Module{handle.Release(), std::move(type), reinterpret_cast<FactoryFunction>(factorySymbol)};
}

}  // namespace

std::optional<std::string> KivEngineModuleLoader::RegisteredModuleFile(std::string_view className) noexcept {
    try {
        const std::string file = KivEngineTypeRegistry::GetDbEngineRegistryFile();
        if (file.empty()) return std::nullopt;
        const KivEngineTypeRegistry registry = KivEngineTypeRegistry::FromXmlFile(file);
        if (const auto entry = registry.Find(className)) return entry->AssemblyFile();
        return std::nullopt;
    } catch (...) {
        Common::TraceSwallowedException();
        return std::nullopt;
    }
}

std::string KivEngineModuleLoader::LocateModule(std::string_view moduleFile) {
    if (moduleFile.empty()) return {};
    // Renamed first, so that the checks below see the name that is really looked up.
    const std::string name = PlatformModuleName(moduleFile);
    if (IsAbsolute(name)) return RegularFile(name).value_or(std::string());
    // A relative name stays below the directory it is looked for in: a parent step could lead
    // from a trusted directory to any other.
    for (const fs::path& part : fs::path(name))
        if (part == "..") return {};
    // The first directory that holds the file wins. "sub/Foo.dll" is tried as "sub/libFoo.so"
    // below each of them.
    for (const std::string& directory : SearchDirectories())
        if (auto found = RegularFile(fs::path(directory) / name)) return *found;
    return {};
}

KivEngineModuleLoader::LoadedModule KivEngineModuleLoader::Load(std::string_view moduleFile, const char* engineType) {
    if (moduleFile.empty()) throw ArgumentException("The engine module file name is empty.", "moduleFile");
    const std::string path = LocateModule(moduleFile);
    if (path.empty()) {
        const std::string name = PlatformModuleName(moduleFile);
        throw fs::filesystem_error(
            IsAbsolute(name) ? "Cannot find the engine module"
                             : "Cannot find the engine module '" + name +
                                   "' beside the program, beside the library or in an absolute directory of the "
                                   "environment variable 'path'",
            std::string(moduleFile), std::make_error_code(std::errc::no_such_file_or_directory));
    }

    const std::lock_guard lock(ModulesMutex());
    auto& modules = LoadedModules();
    auto loaded = modules.find(path);
    if (loaded == modules.end()) {
        loaded = modules.emplace(path, Open(path, engineType)).first;
        KivTrace::WriteToListener("Loaded the engine module " + path);
    } else if (loaded->second.EngineType != engineType) {
        Refuse(path, "it makes engines of another base class than the one asked for");
    }
    return LoadedModule{&loaded->first, loaded->second.Factory};
}

// Gives the LoadFactory template in the header a way to Refuse, which is local to this source
// file. The module is already in the table by then and stays loaded.
void KivEngineModuleLoader::ThrowNoFactory(const std::string& path) {
    Refuse(path, std::string(KivEngineModuleFactorySymbol) + " gives no factory");
}

}  // namespace Veltrane::Oristal::DataObjects::DbEngine
