/*
 * Tests how an engine module, a shared object with an engine factory, is located, checked, loaded
 * and asked for engines. A file name goes through LocateModule, which gives the resolved path or
 * an empty string, and LoadFactory, which returns the factory or throws; CreateEngine then makes
 * an engine by class name. When only the class is known, RegisteredModuleFile supplies the file
 * name first. The search depends on environment variables, and one test changes the current
 * directory; both are process-wide, so the fixture saves and restores them around each test.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include <kiv/common/KivErrors.h>
#include <kiv/dbengine/KivEngineModule.h>
#include <kiv/dbengine/KivEngineTypeRegistry.h>

#include "dbengine/TestEngines.h"
#include "support/KivTempDir.h"

using KivTest::TempDir;

using namespace Veltrane::Oristal::DataObjects::DbEngine;
using Veltrane::Oristal::Common::ArgumentException;
using Veltrane::Oristal::Common::InvalidOperationException;
using KivTestEngines::OtherEngine;
using KivTestEngines::TestEngine;
using KivTestEngines::kTestEngineClass;

namespace fs = std::filesystem;

namespace {

const std::string kLibraryDir = KIV_TEST_LIBRARY_DIR;
const std::string kModuleDir = KIV_TEST_MODULE_DIR;
const std::string kGoodModule = kLibraryDir + "/libKivTestEngine.so";

// Keeps an unset variable (nullopt) apart from an empty one. The value is copied because the
// pointer from getenv may not survive a later setenv or unsetenv.
std::optional<std::string> Environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}
// A variable that was unset is removed again, not left behind as an empty string.
void Restore(const char* name, const std::optional<std::string>& value) {
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
}

// The message of the exception the load fails with; empty when it does not fail that way.
template <class Engine, class Exception>
std::string FailureOf(const std::string& moduleFile) {
    // A load that succeeds ends in an empty string, in which no expected reason can be found, so
    // the callers' checks fail as they should. An exception of another type is not caught here and
    // fails the test.
    try {
        KivEngineModuleLoader::LoadFactory<Engine>(moduleFile);
    } catch (const Exception& e) {
        return e.what();
    }
    return {};
}

// Keeps the search variables and the current directory as the test found them.
class KivEngineModuleTest : public ::testing::Test {
protected:
    // The values are saved before they are cleared. Each test then starts without a search list or
    // registry path from the surroundings.
    void SetUp() override {
        m_savedPath = Environment("path");
        m_savedRegistryPath = Environment("KivEngineRegistryPath");
        ::unsetenv("path");
        ::unsetenv("KivEngineRegistryPath");
        m_savedDirectory = fs::current_path();
    }
    void TearDown() override {
        // The current directory goes back while the temporary one still exists: m_temp is
        // destroyed only after TearDown.
        fs::current_path(m_savedDirectory);
        Restore("path", m_savedPath);
        Restore("KivEngineRegistryPath", m_savedRegistryPath);
    }

    TempDir m_temp;
    std::optional<std::string> m_savedPath;
    std::optional<std::string> m_savedRegistryPath;
    fs::path m_savedDirectory;
};

}  // namespace

TEST_F(KivEngineModuleTest, LoadsAModuleOnceAndMakesEnginesByClassName) {
    KivEngineFactory<TestEngine>& factory = KivEngineModuleLoader::LoadFactory<TestEngine>(kGoodModule);
    const auto engine = factory.CreateEngine(kTestEngineClass);
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->ClassName(), kTestEngineClass);
    // An unknown class name is answered with nullptr, not with an exception.
    EXPECT_EQ(factory.CreateEngine("Kiv.Tests.NoSuchEngine"), nullptr);

    // Every spelling of the module's file gives the one module: beside the library by its bare
    // name or by the other platform's name, through "..", through a symbolic link.
    const fs::path link = m_temp.Path() / "libLinked.so";
    fs::create_symlink(kGoodModule, link);
    // The name "KivTestEngine.dll" is turned into "libKivTestEngine.so": the prefix is added and
    // the extension replaced.
    for (const std::string& name : {std::string("libKivTestEngine.so"), std::string("KivTestEngine.dll"),
                                    kLibraryDir + "/../" + fs::path(kLibraryDir).filename().string() +
                                        "/libKivTestEngine.so",
                                    link.string()}) {
        SCOPED_TRACE(name);
        // Comparing addresses proves that it is the same factory object, not just another one that
        // makes the same engines.
        EXPECT_EQ(&KivEngineModuleLoader::LoadFactory<TestEngine>(name), &factory);
        EXPECT_EQ(KivEngineModuleLoader::LocateModule(name), fs::canonical(kGoodModule).string());
    }
}

TEST_F(KivEngineModuleTest, ModulesThatFailTheCheckAreRefused) {
    // The file exists, so it passes the search and is refused only when loading is tried.
    const std::string text = (m_temp.Path() / "libKivText.so").string();
    TempDir::WriteFile(text, "not a shared object");
    // The last case matters because a symbol lookup in a shared object also searches the libraries
    // it depends on. Entry points found that way must not count as the module's own.
    const struct {
        const char* what;
        std::string file;
        const char* reason;
    } cases[] = {
        {"another ABI version", kModuleDir + "/libKivTestEngineWrongAbi.so", "ABI version 2, this library uses version 1"},
        {"no factory function", kModuleDir + "/libKivTestEngineNoFactory.so", "does not export KivEngineModuleFactory"},
        {"another engine type", kModuleDir + "/libKivTestEngineOtherType.so", "another base class"},
        {"a shared object that is no module", kLibraryDir + "/libKivCommonMgd.so",
         "does not export KivEngineModuleAbiInfo"},
        {"not a shared object", text, "cannot be loaded"},
        {"entry points only in a library it depends on", kModuleDir + "/libKivTestEngineForwarder.so",
         "does not export KivEngineModuleAbiInfo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (int attempt = 0; attempt < 2; ++attempt) {  // a refused module is not remembered as loaded
            const std::string message = FailureOf<TestEngine, InvalidOperationException>(c.file);
            // The message has to name the resolved file as well as the reason, so that a reader
            // knows which file was really tried.
            EXPECT_NE(message.find(fs::canonical(c.file).string()), std::string::npos) << message;
            EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        }
    }
    // A module already loaded for one engine type is refused for another.
    KivEngineModuleLoader::LoadFactory<TestEngine>(kGoodModule);
    // The engine type is compared on every request, not only at the first load; otherwise the
    // caller would receive a factory for a different base class.
    const std::string message = FailureOf<OtherEngine, InvalidOperationException>(kGoodModule);
    EXPECT_NE(message.find("another base class"), std::string::npos) << message;
}

// Code in a shared object runs as it loads: a module another user could have written, or put in
// place through a directory on its way, is refused before it is loaded.
TEST_F(KivEngineModuleTest, ModulesOthersCanWriteAreRefusedBeforeLoading) {
    const fs::path directory = m_temp.MakeDir("modules");
    const fs::path module = directory / "libKivWritableEngine.so";
    // The test works on a copy, since it changes permissions and the other tests need the good
    // module as it is.
    fs::copy_file(kGoodModule, module);
    // In the second case the file itself keeps its normal permissions and only its folder is
    // opened, so the check has to look beyond the module file.
    const struct {
        const char* what;
        fs::path target;
        fs::perms added;
        const char* reason;
    } cases[] = {
        {"a module file everyone can write", module, fs::perms::others_write, "can be written by every user"},
        {"a folder everyone can write", directory, fs::perms::others_write, "can be written by every user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::permissions(c.target, c.added, fs::perm_options::add);
        const std::string message = FailureOf<TestEngine, InvalidOperationException>(module.string());
        // The added permission is taken away before the results are checked. The folder case thus
        // starts with an unchanged file, and its message must name the folder.
        fs::permissions(c.target, c.added, fs::perm_options::remove);
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        EXPECT_NE(message.find(fs::canonical(c.target).string()), std::string::npos) << message;
    }
}

TEST_F(KivEngineModuleTest, MissingModulesAreNotFound) {
    // The last name is an existing directory, which counts as missing because it is not a file.
    for (const std::string& name : {(m_temp.Path() / "libKivNoSuchEngine.so").string(),
                                    std::string("libKivNoSuchEngine.so"), std::string("KivNoSuchEngine.dll"),
                                    m_temp.Path().string()}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(KivEngineModuleLoader::LocateModule(name), "");
        try {
            KivEngineModuleLoader::LoadFactory<TestEngine>(name);
            ADD_FAILURE() << "a missing module was loaded";
        } catch (const fs::filesystem_error& e) {
            EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
            // The exception carries the name as it was asked for: "KivNoSuchEngine.dll" is not
            // reported in its converted form.
            EXPECT_EQ(e.path1().string(), name);
        }
    }
    EXPECT_EQ(KivEngineModuleLoader::LocateModule(""), "");
    // An empty name is a wrong argument for LoadFactory, while LocateModule just finds nothing.
    EXPECT_THROW(KivEngineModuleLoader::LoadFactory<TestEngine>(""), ArgumentException);
}

TEST_F(KivEngineModuleTest, CurrentDirectoryAndRelativeSearchEntriesAreNeverUsed) {
    // Copies lie in the current directory and in its "sub" folder, so a search that followed a
    // relative entry would find a loadable module and fail the test.
    const fs::path current = m_temp.MakeDir("current");
    m_temp.MakeDir("current/sub");
    fs::copy_file(kGoodModule, current / "libKivCwdEngine.so");
    fs::copy_file(kGoodModule, current / "sub" / "libKivCwdEngine.so");
    fs::current_path(current);
    ::setenv("path", ";.;./;sub;relative/dir", 1);
    for (const char* name : {"libKivCwdEngine.so", "KivCwdEngine.dll", "./libKivCwdEngine.so", "sub/libKivCwdEngine.so"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(KivEngineModuleLoader::LocateModule(name), "");
        EXPECT_THROW(KivEngineModuleLoader::LoadFactory<TestEngine>(name), fs::filesystem_error);
    }

    // A parent step cannot lead out of the directories searched.
    const std::string escape = (fs::relative(current, kLibraryDir) / "libKivCwdEngine.so").string();
    // Guards the test itself: without a ".." in the name, the next check would not try to climb
    // out of the library directory.
    ASSERT_NE(escape.find(".."), std::string::npos);
    EXPECT_EQ(KivEngineModuleLoader::LocateModule(escape), "");

    // An absolute directory of the search list is searched, after the relative ones are skipped.
    ::setenv("path", ("sub;" + (current / "sub").string()).c_str(), 1);
    // The relative "sub" is passed over and the absolute entry after it is used, although both
    // mean the same folder here.
    KivEngineFactory<TestEngine>& factory = KivEngineModuleLoader::LoadFactory<TestEngine>("KivCwdEngine.dll");
    EXPECT_EQ(KivEngineModuleLoader::LocateModule("KivCwdEngine.dll"), (current / "sub" / "libKivCwdEngine.so").string());
    ASSERT_NE(factory.CreateEngine(kTestEngineClass), nullptr);
}

TEST_F(KivEngineModuleTest, ModuleOfAClassComesFromTheRegistry) {
    KivEngineTypeRegistry registry;
    registry.Add(kTestEngineClass, kGoodModule);
    // A class listed with an empty module name, to be told apart below from a class not listed at
    // all.
    registry.Add("Kiv.Tests.BuiltInEngine", "");
    registry.ToXmlFile((m_temp.Path() / "KivEngineRegistry.ereg").string());

    EXPECT_EQ(KivEngineModuleLoader::RegisteredModuleFile(kTestEngineClass), std::nullopt);  // no registry found
    ::setenv("KivEngineRegistryPath", m_temp.Path().c_str(), 1);
    // The class name is matched without regard to case, and the file name comes back as it was
    // registered.
    const std::optional<std::string> module = KivEngineModuleLoader::RegisteredModuleFile("kiv.tests.kivtestengine");
    ASSERT_EQ(module, kGoodModule);
    EXPECT_NE(KivEngineModuleLoader::LoadFactory<TestEngine>(*module).CreateEngine(kTestEngineClass), nullptr);
    // An empty string means that the class is registered without a module; nullopt means that it
    // is not registered. Callers have to keep the two apart.
    EXPECT_EQ(KivEngineModuleLoader::RegisteredModuleFile("Kiv.Tests.BuiltInEngine"), "");
    EXPECT_EQ(KivEngineModuleLoader::RegisteredModuleFile("Kiv.Tests.Unlisted"), std::nullopt);

    TempDir::WriteFile(m_temp.Path() / "KivEngineRegistry.ereg", "<EngineRegistry><EngineType>");
    // A registry cut off in the middle counts as no registry and does not throw. The class was
    // found a moment ago, so this also shows that the changed file is noticed.
    EXPECT_EQ(KivEngineModuleLoader::RegisteredModuleFile(kTestEngineClass), std::nullopt);
}
