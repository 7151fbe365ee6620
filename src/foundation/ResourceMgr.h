// The library's message resource "Veltrane.Oristal.DataObjects.KivDataObjectsRes" and its
// process-wide accessor.
//
// The resource is a table of texts per culture name; a lookup with a culture tries the culture
// ("de-CH"), then its parent cultures ("de"), then the neutral texts. The library ships the
// neutral texts only. Lookups never fail outward: a name the resource lacks yields the name.
#pragma once

#include <any>
#include <istream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <kiv/common/KivApi.h>
#include <kiv/foundation/KivCompletionStatus.h>

namespace Veltrane::Oristal::DataObjects {

// The resource accessor: texts by culture, then by name.
class KIV_API KivResourceManager {
public:
    KivResourceManager();
    ~KivResourceManager();

    static constexpr std::string_view BaseName = "Veltrane.Oristal.DataObjects.KivDataObjectsRes";

    // The text for the name in the culture (empty: neutral) or its parents; nullptr when absent.
    const std::string* Find(std::string_view name, std::string_view culture) const;

private:
    // culture name ("" for neutral) -> name -> text
    std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>> m_texts;
};

class KIV_API ResourceMgr {
public:
    // Created on first use, lives for the process.
    static ResourceMgr& Instance();

    // "KivCompletionStatus.<Name>"; does not consult the resource.
    std::string GetString(KivCompletionStatus status) const;
    // The resource text of that name, or the name itself when the resource has none.
    std::string GetString(std::string_view name) const;
    // The resource object of that name (a std::string for a text); empty when absent.
    std::any GetObject(std::string_view name) const;
    // A stream over the resource of that name; nullptr when absent.
    std::unique_ptr<std::istream> GetStream(std::string_view name) const;

    // Culture name such as "en-US"; empty means none (the neutral texts).
    const std::string& CultureInfo() const noexcept { return m_culture; }
    void SetCultureInfo(std::string culture) { m_culture = std::move(culture); }

    // The resource accessor, made on first use.
    const KivResourceManager& ResourceManager() const;

    ResourceMgr(const ResourceMgr&) = delete;
    ResourceMgr& operator=(const ResourceMgr&) = delete;

private:
    ResourceMgr() = default;
    const std::string* Lookup(std::string_view name) const noexcept;

    std::string m_culture;
    // Made on first use, once, also when several threads ask at the same time.
    mutable std::once_flag m_resourceManagerMade;
    mutable std::unique_ptr<KivResourceManager> m_resourceManager;
};

}  // namespace Veltrane::Oristal::DataObjects
