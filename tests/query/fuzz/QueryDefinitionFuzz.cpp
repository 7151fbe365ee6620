// libFuzzer target of query definition documents: every input is read as a document; one that
// reads must write and read back to the same definition once its nulls have taken their
// defaults, and is prepared and executed on a small plant. Failures of reading, preparing and
// executing are the library's own answers; crashes, hangs, leaks, undefined behaviour and a
// definition that changes on a round trip are faults.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include <kiv/database/KivDatabase.h>
#include <kiv/query/KivQuery.h>
#include <kiv/query/KivQueryDefinition.h>

#include "support/KivPlant.h"

namespace {

namespace DO = Veltrane::Oristal::DataObjects;

struct FuzzPlant {
    std::unique_ptr<DO::KivDatabase> Db = DO::KivDatabase::CreateInMemory("fuzz");
    KivTest::Plant P = KivTest::Plant::Define(*Db);

    FuzzPlant() {
        const std::int32_t pump = P.Add(*P.Pump, "P-1");
        const std::int32_t vessel = P.Add(*P.Vessel, "V-1");
        P.Add(*P.Instrument);
        P.Connect(pump, vessel);
        Db->AcceptChanges();
    }
};

FuzzPlant& Plant() {
    static FuzzPlant plant;
    return plant;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view document(reinterpret_cast<const char*>(data), size);
    std::shared_ptr<DO::KivQueryDefinition> definition;
    try {
        definition = std::make_shared<DO::KivQueryDefinition>(DO::KivQueryDefinition::FromXmlString(document, "fuzz"));
    } catch (const std::exception&) {
        return 0;  // not a definition: refused, as it must be
    }
    const DO::KivQueryDefinition settled = DO::KivQueryDefinition::FromXmlString(definition->ToXmlString(), "fuzz");
    if (!(DO::KivQueryDefinition::FromXmlString(settled.ToXmlString(), "fuzz") == settled)) std::abort();

    DO::KivQuery query(*Plant().Db, definition);
    try {
        auto results = query.Execute();
        while (results->Next()) {
            auto row = results->CurrentRow();
            for (const auto& [table, column] : query.DescribeResults()) (void)row->Item(column->Name());
        }
        results->Close();
    } catch (const std::exception&) {
        // A definition the plant cannot answer fails with the library's own failure.
    }
    return 0;
}
