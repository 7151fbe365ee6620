// Creates a project database on the SQLite file named by the argument, defines a class with one
// property, stores a row, opens the database again and finds the row by a filter. Exits 0 when the
// row comes back and the library it runs with is the version its header announced, and fails to
// compile when the library's implementation headers are reachable. scripts/test.sh builds it twice:
// with CMake through find_package, and with a bare compiler through pkg-config.
#include <cstdio>
#include <exception>
#include <memory>

#include <kiv/KivVersion.h>
#include <kiv/foundation/KivLibraryVersion.h>
#include <kiv/kiv.h>

#if __has_include("database/KivInformationSchema.h")
#error "an implementation header of the library is on the host's include path"
#endif

using namespace Veltrane::Oristal;
using DataObjects::KivColumn, DataObjects::KivDatabase, DataObjects::KivTable;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kiv_package_consumer <new database file>\n");
        return 2;
    }
    const DataObjects::KivVersionNumbers version = DataObjects::KivLibraryVersion();
    if (version.Major != KIV_VERSION_MAJOR || version.Minor != KIV_VERSION_MINOR || version.Patch != KIV_VERSION_PATCH) {
        std::fprintf(stderr, "package consumer: compiled against %s, runs with %s\n", KIV_VERSION_STRING,
                     DataObjects::KivLibraryVersionText());
        return 1;
    }
    try {
        DataObjects::DbEngine::KivDatabaseLink link("package");
        link.SetDatabaseEngine(KivDatabase::SQLiteEngineClass);
        link.Add("Data Source", Data::Value(argv[1]));
        {
            auto db = KivDatabase::Create(&link);
            auto pump = std::make_shared<KivTable>("Pump", &db->Tables()["KivBase"], false);
            pump->Columns().Add(std::make_shared<KivColumn>("Flow", Data::DataType::Of(Data::ValueKind::Double), 0));
            db->Tables().Add(pump);
            auto row = pump->NewRow();
            row->SetItem("Flow", Data::Value(120.0));
            pump->Rows().Add(row);
            db->AcceptChanges();
            db->Close();
        }
        auto db = KivDatabase::Open(&link);
        const auto fast = db->Tables()["Pump"].Select("Flow > 100");
        std::printf("package consumer: %zu row(s) found again\n", fast.size());
        return fast.size() == 1 ? 0 : 1;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "package consumer: %s\n", failure.what());
        return 1;
    }
}
