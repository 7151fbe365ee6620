// A second client for the integrity tests, run as a process of its own on the database a link
// file names:
//   worker <link file> set <row id> <column> <integer>   changes one value of a row and accepts
//   worker <link file> delete <row id>                   deletes a row and accepts
//   worker <link file> contend <name> <accepts> [rows]   adds rows "Ticket" rows (default 1;
//       Worker = name, Seq = 1, 2, ... for each accept) and accepts them, that many times; prints
//       "<row id> <seq> <number>" for each accepted row. A failed accept (another client holds the
//       file) is tried again with the same pending rows.
// Exits 0 when everything was accepted; otherwise prints the failure and exits 1.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <kiv/database/KivDatabase.h>
#include <kiv/dbengine/KivDatabaseLink.h>
#include <kiv/foundation/KivException.h>
#include <kiv/rows/KivRow.h>
#include <kiv/rows/KivRows.h>
#include <kiv/schema/KivTable.h>

#include "database/ProjectDatabaseSupport.h"

namespace {

namespace DO = Veltrane::Oristal::DataObjects;
using Veltrane::Oristal::Data::Value;

// Tries the action until it goes through: another client may hold the database for a while, as
// long as it takes that client to make all its accepts on a loaded machine. The bound is one of
// time, not of attempts, and generous: the last failure is reported when it is reached.
template <typename Action>
auto Retried(Action&& action) {
    constexpr auto kPatience = std::chrono::minutes(2);
    const auto end = std::chrono::steady_clock::now() + kPatience;
    for (int attempt = 1;; ++attempt) {
        try {
            return action();
        } catch (...) {
            if (std::chrono::steady_clock::now() >= end) throw;
            std::this_thread::sleep_for(std::chrono::milliseconds(5 + attempt % 7));
        }
    }
}

int Contend(DO::KivDatabase& db, const std::string& name, int accepts, int rowsPerAccept) {
    DO::KivTable& tickets = db.Tables()["Ticket"];
    for (int seq = 1; seq <= accepts; ++seq) {
        std::vector<std::shared_ptr<DO::KivRow>> rows;
        for (int i = 0; i < rowsPerAccept; ++i) {
            auto row = Retried([&] { return tickets.NewRow(); });
            row->SetItem("Worker", Value(name));
            row->SetItem("Seq", Value(std::int32_t{seq}));
            Retried([&] {
                tickets.Rows().Add(row);
                return 0;
            });
            rows.push_back(row);
        }
        Retried([&] {
            db.AcceptChanges();
            return 0;
        });
        for (const auto& row : rows)
            std::cout << row->RowId() << ' ' << seq << ' ' << row->Item("Number").GetInteger() << std::endl;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: worker <link file> set|delete|contend ...\n";
        return 2;
    }
    try {
        const auto link = DO::DbEngine::KivDatabaseLink::FromXmlFile(argv[1]);
        std::unique_ptr<DO::KivDatabase> db = Retried([&] { return DO::KivDatabase::Open(&link); });
        const std::string command = argv[2];
        if (command == "set" && argc == 6) {
            auto row = db->GetRow(std::atoi(argv[3]));
            if (!row) throw std::runtime_error("no such row");
            row->SetItem(argv[4], Value(std::int32_t{std::atoi(argv[5])}));
            db->AcceptChanges();
            return 0;
        }
        if (command == "delete" && argc == 4) {
            auto row = db->GetRow(std::atoi(argv[3]));
            if (!row) throw std::runtime_error("no such row");
            row->Delete();
            db->AcceptChanges();
            return 0;
        }
        if (command == "contend" && (argc == 5 || argc == 6))
            return Contend(*db, argv[3], std::atoi(argv[4]), argc == 6 ? std::atoi(argv[5]) : 1);
        std::cerr << "unknown command\n";
        return 2;
    } catch (...) {
        std::cerr << KivTest::Describe(std::current_exception()) << '\n';
        return 1;
    }
}
