/*
 * Finds message texts by name, going from a specific culture towards the neutral texts, and turns
 * a miss into a fallback that suits each form of access. The readers by name all go through
 * Lookup, which has the table built on first use, applies the current culture and turns an
 * exception into a miss. The string for a completion status is composed without the table.
 */
#include "foundation/ResourceMgr.h"

#include <sstream>

#include <kiv/common/KivSwallowedException.h>

namespace Veltrane::Oristal::DataObjects {

KivResourceManager::KivResourceManager() {
    m_texts[""] = {
        {"KivCompletionStatus.Success", "Success"},
        {"KivCompletionStatus.Failed", "Opearation failed. Reason not specified."},
        {"KivCompletionStatus.DatabaseCreationFailed", "Failed to create local database."},
    };
}

KivResourceManager::~KivResourceManager() = default;

const std::string* KivResourceManager::Find(std::string_view name, std::string_view culture) const {
    // "de-CH" -> "de" -> neutral
    while (true) {
        if (auto texts = m_texts.find(culture); texts != m_texts.end()) {
            if (auto text = texts->second.find(name); text != texts->second.end()) return &text->second;
        }
        if (culture.empty()) return nullptr;
        // Cuts at the last separator of either kind: "zh-Hans-CN" becomes "zh-Hans", then "zh",
        // then the empty name, whose miss ends the loop.
        const auto dash = culture.find_last_of("-_");
        culture = dash == std::string_view::npos ? std::string_view() : culture.substr(0, dash);
    }
}

ResourceMgr& ResourceMgr::Instance() {
    // Never freed, so that it stays usable from destructors of other static objects.
    static ResourceMgr* instance = new ResourceMgr();
    return *instance;
}

std::string ResourceMgr::GetString(KivCompletionStatus status) const {
    // The result has the form of the table's keys, so the overload taking a name can turn it into
    // a text.
    std::string text = "KivCompletionStatus.";
    text += ToString(status);
    return text;
}

const KivResourceManager& ResourceMgr::ResourceManager() const {
    // If the construction throws, the flag stays unset and the next call tries again.
    std::call_once(m_resourceManagerMade, [this] { m_resourceManager = std::make_unique<KivResourceManager>(); });
    return *m_resourceManager;
}

const std::string* ResourceMgr::Lookup(std::string_view name) const noexcept {
    try {
        return ResourceManager().Find(name, m_culture);
    } catch (...) {
        Common::TraceSwallowedException();
        return nullptr;
    }
}

std::string ResourceMgr::GetString(std::string_view name) const {
    const std::string* text = Lookup(name);
    return text != nullptr ? *text : std::string(name);
}

std::any ResourceMgr::GetObject(std::string_view name) const {
    const std::string* text = Lookup(name);
    return text != nullptr ? std::any(*text) : std::any();
}

std::unique_ptr<std::istream> ResourceMgr::GetStream(std::string_view name) const {
    const std::string* text = Lookup(name);
    if (text == nullptr) return nullptr;
    return std::make_unique<std::istringstream>(*text);
}

}  // namespace Veltrane::Oristal::DataObjects
