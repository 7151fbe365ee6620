// One parameter of a database link: its name (the item's name) and its value. Values are texts,
// and the boolean of "EncryptedPassword"; a host may keep any other value kind, which is written
// to and read from a link file under its type's name (see KivDatabaseLink.h).
#pragma once

#include <string>
#include <utility>

#include <kiv/common/KivApi.h>
#include <kiv/common/KivCollectionItem.h>
#include <kiv/data/Value.h>

namespace Veltrane::Oristal::DataObjects::DbEngine {

// One parameter of a database link.
class KIV_API KivConnectionParameter : public Common::KivCollectionItem {
public:
    // The value starts as the empty text.
    KivConnectionParameter() = default;
    explicit KivConnectionParameter(std::string name) : KivCollectionItem(std::move(name)) {}
    KivConnectionParameter(std::string name, Data::Value value)
        : KivCollectionItem(std::move(name)), m_value(std::move(value)) {}
    ~KivConnectionParameter() override;

    const Data::Value& Value() const noexcept { return m_value; }
    void SetValue(Data::Value value) noexcept { m_value = std::move(value); }

private:
    Data::Value m_value = Data::Value(std::string_view());
};

}  // namespace Veltrane::Oristal::DataObjects::DbEngine
