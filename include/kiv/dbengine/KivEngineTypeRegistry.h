// The engine registry: which module file holds which engine class, so that engines outside the
// library can be made by class name. It is kept in the file "KivEngineRegistry.ereg":
//
//   <?xml version="1.0" encoding="utf-8"?>
//   <EngineRegistry>
//     <EngineType>
//       <Name>Veltrane.Oristal.DataObjects.DbEngine.KivSQLiteEngine</Name>
//       <AssemblyFile>/opt/app/lib/libKivSQLiteEngine.so</AssemblyFile>
//     </EngineType>
//   </EngineRegistry>
//
// one "EngineType" per entry in collection order, its class name in "Name" and its module file in
// "AssemblyFile" (an absent "AssemblyFile" reads as empty). Reading ignores comments and elements
// it does not know; it fails on anything else that is not this form: a wrong root, an entry
// without "Name", two entries of one name (in any case), text where elements belong, elements
// inside "Name" or "AssemblyFile", a document type declaration, or XML that is not well-formed.
//
// The stream forms of reading and writing also stand for reading from and writing to a text
// reader or writer: a std::istream or std::ostream is both here. Files are replaced whole (see
// KivXmlHelper.h): a write that fails leaves the old file as it was.
//
// Class names are looked up without regard to case (the named collection's rule).
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include <kiv/common/KivApi.h>
#include <kiv/common/KivGenericNamedCollection.h>
#include <kiv/dbengine/KivEngineType.h>

namespace Veltrane::Oristal::DataObjects::DbEngine {

// The engine registry: the engine classes a database link can name.
class KIV_API KivEngineTypeRegistry : public Common::KivGenericNamedCollection<KivEngineType> {
public:
    static constexpr std::string_view RegistryFileName = "KivEngineRegistry.ereg";
    // Environment variable: a ';'-separated list of directories that may hold the registry file.
    static constexpr std::string_view RegistryPathVariable = "KivEngineRegistryPath";

    KivEngineTypeRegistry() = default;
    KivEngineTypeRegistry(KivEngineTypeRegistry&&) noexcept = default;
    KivEngineTypeRegistry& operator=(KivEngineTypeRegistry&&) noexcept = default;
    ~KivEngineTypeRegistry() override;

    using KivGenericNamedCollection::Add;
    // Sets the module of the entry of that class, or appends a new entry.
    void Add(std::string_view className, std::string_view assemblyFile);

    // The module of the entry of that class; ArgumentException when there is none.
    const std::string& GetAssemblyFile(std::string_view className) const;
    // Sets the module of the entry of that class; ArgumentException when there is none.
    void SetAssembly(std::string_view className, std::string assemblyFile);

    // Write the document. The whole document is built before the file or stream is touched, so a
    // name or module holding characters XML cannot carry (InvalidOperationException) writes
    // nothing. A file that cannot be written fails with std::filesystem::filesystem_error, a
    // stream with std::ios_base::failure; the stream is flushed, not closed.
    void ToXmlFile(const std::string& fileName) const;
    void ToXmlStream(std::ostream& stream) const;

    // Read a document; FormatException when it is not a registry document (see above), file and
    // stream failures as for writing. The stream is read to its end.
    static KivEngineTypeRegistry FromXmlFile(const std::string& fileName);
    static KivEngineTypeRegistry FromXmlStream(std::istream& stream);

    // Whether FromXmlFile/FromXmlStream would read the input: the whole document is checked, not
    // only its root. Never fails. The stream form reads the stream and then moves it back to where
    // it was when the stream can seek.
    static bool CanDeserialize(const std::string& fileName) noexcept;
    static bool CanDeserialize(std::istream& stream) noexcept;

    // Locates the registry file: "KivEngineRegistry.ereg" beside the running program, else in the
    // directories of the environment variable KivEngineRegistryPath, first to last. Only absolute
    // directories are searched: the current directory and relative elements of the list are
    // skipped, because the registry names module files that will be loaded as code. The first
    // file found is the answer when CanDeserialize accepts it; otherwise, and when no file is
    // found, the answer is the empty string.
    static std::string GetDbEngineRegistryFile();
};

}  // namespace Veltrane::Oristal::DataObjects::DbEngine
