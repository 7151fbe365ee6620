#include <kiv/dbengine/KivEngineTypeRegistry.h>

#include <cstdlib>
#include <filesystem>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <system_error>

#include <kiv/common/KivErrors.h>
#include <kiv/common/KivSwallowedException.h>
#include <kiv/foundation/KivHelpers.h>

#include "dbengine/KivXmlHelper.h"

namespace Veltrane::Oristal::DataObjects::DbEngine {

using Common::FormatException;
using Common::InvalidOperationException;

namespace {

// Serialize and Deserialize share these names, so changing one makes files already written
// unreadable. They are matched with regard to case.
constexpr std::string_view kRootElement = "EngineRegistry";
constexpr std::string_view kEntryElement = "EngineType";
constexpr std::string_view kNameElement = "Name";
constexpr std::string_view kAssemblyElement = "AssemblyFile";

// The text of a leaf element; FormatException when it holds elements.
const std::string& LeafText(const Xml::Element& element, const std::string& context) {
    if (!element.Children.empty())
        throw FormatException(context + ": the element \"" + element.Name + "\" at line " +
                              std::to_string(element.Line) + " must hold text only.");
    // The reference points into the parsed tree and lasts only as long as that tree does.
    return element.Text;
}

std::string Serialize(const KivEngineTypeRegistry& registry) {
    Xml::DocumentWriter writer;
    writer.StartElement(kRootElement);
    for (const auto& entry : registry) {
        // WriteText refuses such text as well; checking here first gives an error that speaks of
        // the registry.
        if (!Xml::IsXmlText(entry->Name()) || !Xml::IsXmlText(entry->AssemblyFile()))
            throw InvalidOperationException(
                "An engine registry entry holds characters that cannot be written to an XML file.");
        writer.StartElement(kEntryElement);
        writer.WriteElement(kNameElement, entry->Name());
        writer.WriteElement(kAssemblyElement, entry->AssemblyFile());
        writer.EndElement();
    }
    writer.EndElement();
    return writer.Finish();
}

// Fills a local registry in document order. The first bad entry throws, so a caller gets a
// complete registry or none.
KivEngineTypeRegistry Deserialize(std::string_view document, const std::string& context) {
    const Xml::Element root = Xml::ParseDocument(document, context);
    if (root.Name != kRootElement)
        throw FormatException(context + ": the root element is \"" + root.Name + "\", not \"" +
                              std::string(kRootElement) + "\".");
    // The line breaks and indentation that the writer puts between entries count as blank and
    // pass.
    if (root.HasNonBlankText()) throw FormatException(context + ": \"EngineRegistry\" holds text outside its entries.");
    KivEngineTypeRegistry registry;
    for (const Xml::Element& entry : root.Children) {
        if (entry.Name != kEntryElement) continue;
        if (entry.HasNonBlankText())
            throw FormatException(context + ": the entry at line " + std::to_string(entry.Line) +
                                  " holds text outside its elements.");
        // Child returns the first match, so a second "Name" in the same entry has no effect.
        const Xml::Element* name = entry.Child(kNameElement);
        if (name == nullptr)
            throw FormatException(context + ": the entry at line " + std::to_string(entry.Line) + " has no \"Name\".");
        const Xml::Element* assembly = entry.Child(kAssemblyElement);
        const std::string& className = LeafText(*name, context);
        // This has to come before the Add below, so that a repeated class is reported with the
        // file or stream it came from.
        if (registry.Contains(className))
            throw FormatException(context + ": the engine class \"" + className + "\" is listed twice.");
        registry.Add(std::make_shared<KivEngineType>(className,
                                                     assembly == nullptr ? std::string() : LeafText(*assembly, context)));
    }
    return registry;
}

std::string FileContext(const std::string& fileName) {
    return "Cannot read the engine registry from '" + fileName + "'";
}
const std::string kStreamContext = "Cannot read the engine registry from the stream";

// An empty path gives false, so empty elements of the directory list, as in "/a;;/b", are passed
// over.
bool IsAbsoluteDirectory(std::string_view path) noexcept { return !path.empty() && path.front() == '/'; }

// The candidate when it names an existing file that is not a directory.
std::optional<std::string> ExistingFileIn(std::string_view directory) noexcept {
    try {
        const std::filesystem::path candidate =
            (std::filesystem::path(directory) / KivEngineTypeRegistry::RegistryFileName).lexically_normal();
        std::error_code error;
        const std::filesystem::file_status status = std::filesystem::status(candidate, error);
        if (error || !std::filesystem::exists(status) || std::filesystem::is_directory(status)) return std::nullopt;
        return candidate.string();
    } catch (...) {
        Common::TraceSwallowedException();
        return std::nullopt;
    }
}

}  // namespace

KivEngineTypeRegistry::~KivEngineTypeRegistry() = default;

void KivEngineTypeRegistry::Add(std::string_view className, std::string_view assemblyFile) {
    if (const ItemPtr entry = Find(className)) {
        // An existing entry keeps its position and the spelling of its name; only the module
        // changes.
        entry->SetAssemblyFile(std::string(assemblyFile));
        return;
    }
    Add(std::make_shared<KivEngineType>(std::string(className), std::string(assemblyFile)));
}

// The result refers to the string inside the entry, so a later change of that entry's module shows
// through it.
const std::string& KivEngineTypeRegistry::GetAssemblyFile(std::string_view className) const {
    return Item(className)->AssemblyFile();
}

void KivEngineTypeRegistry::SetAssembly(std::string_view className, std::string assemblyFile) {
    Item(className)->SetAssemblyFile(std::move(assemblyFile));
}

void KivEngineTypeRegistry::ToXmlFile(const std::string& fileName) const { Xml::WriteFile(fileName, Serialize(*this)); }

void KivEngineTypeRegistry::ToXmlStream(std::ostream& stream) const { Xml::WriteStream(stream, Serialize(*this)); }

KivEngineTypeRegistry KivEngineTypeRegistry::FromXmlFile(const std::string& fileName) {
    return Deserialize(Xml::ReadFile(fileName), FileContext(fileName));
}

KivEngineTypeRegistry KivEngineTypeRegistry::FromXmlStream(std::istream& stream) {
    return Deserialize(Xml::ReadStream(stream), kStreamContext);
}

bool KivEngineTypeRegistry::CanDeserialize(const std::string& fileName) noexcept {
    try {
        FromXmlFile(fileName);
        return true;
    } catch (...) {
        Common::TraceSwallowedException();
        return false;
    }
}

bool KivEngineTypeRegistry::CanDeserialize(std::istream& stream) noexcept {
    return Xml::CanRead(stream, [](std::istream& in) { FromXmlStream(in); });
}

std::string KivEngineTypeRegistry::GetDbEngineRegistryFile() {
    std::optional<std::string> found;
    const std::string programDirectory = KivHelpers::ProgramDirectory();
    if (IsAbsoluteDirectory(programDirectory)) found = ExistingFileIn(programDirectory);
    if (!found) {
        // An unset variable gives null and skips the list; the view below reads the environment's
        // own text without copying it.
        if (const char* list = std::getenv(std::string(RegistryPathVariable).c_str())) {
            std::string_view rest(list);
            while (!found) {
                const std::size_t end = rest.find(';');
                const std::string_view element = rest.substr(0, end);
                if (IsAbsoluteDirectory(element)) found = ExistingFileIn(element);
                if (end == std::string_view::npos) break;
                // Steps past the element and its separator. With "/a;lib;/b", end is 2 and three
                // characters go, leaving "lib;/b"; "lib" is relative and skipped, and "/b" has no
                // separator after it, so it is the last one tried.
                rest.remove_prefix(end + 1);
            }
        }
    }
    if (found && CanDeserialize(*found)) return *found;
    return {};
}

}  // namespace Veltrane::Oristal::DataObjects::DbEngine
