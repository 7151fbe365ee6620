// libFuzzer target of operation records: every input is reverted as a record on a small plant.
// A buffer that does not decode must revert as NoOp and change nothing; one that decodes may
// revert whatever it names. Crashes, hangs, leaks and undefined behaviour are faults; afterwards
// the plant is put back by rejecting its changes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <span>

#include <kiv/common/KivErrors.h>
#include <kiv/database/KivDatabase.h>
#include <kiv/rows/KivRows.h>

#include "support/KivPlant.h"
#include "undo/KivOperationSerializer.h"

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
    FuzzPlant& plant = Plant();
    const std::span<const std::uint8_t> buffer(data, size);
    bool decodes = true;
    try {
        DO::KivOperationSerializer::ReadEntries(buffer);
    } catch (const Veltrane::Oristal::Common::FormatException&) {
        decodes = false;
    }
    const auto result = plant.Db->RevertOperation(buffer);
    if (!decodes && (result.OperationCode() != DO::KivOperationCode::NoOp || plant.Db->HasChanges())) {
        std::fprintf(stderr, "a buffer that does not decode changed the plant\n");
        std::abort();
    }
    try {
        plant.Db->RejectChanges();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "the plant could not be put back: %s\n", failure.what());
        std::abort();
    }
    return 0;
}
