// The transaction compensation of a database (library-internal): how deep StartTransaction calls
// through the database are nested, the memory steps to undo when the transaction rolls back, and
// the memory steps that may only follow its commit.
//
// Transactions nest flatly, as the engine's do: only the outermost commit or rollback decides.
// Storage steps made inside a transaction change memory too (a class marked as having its
// physical table, a physical name recorded, the schema revision raised); each such step leaves an
// undo step here, run newest first when the transaction rolls back or its connection is lost.
// Steps that may only follow a commit (accepting saved metadata) wait here for the outermost
// commit. Outside a transaction a step stands at once and nothing is kept.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace Veltrane::Oristal::DataObjects {

class KivTransactionSteps {
public:
    bool IsOpen() const noexcept { return m_transactionDepth > 0; }
    void Begin() noexcept { ++m_transactionDepth; }
    // Leaves one level of an open transaction; true when that was the outermost.
    bool End() noexcept { return --m_transactionDepth == 0; }

    // Kept only inside a transaction.
    void OnRollback(std::function<void()> undo);
    // Kept inside a transaction; run at once outside one.
    void OnCommit(std::function<void()> step);

    // The outermost commit has happened: the undo steps are dropped and the commit steps run, all
    // of them; the first failure among them is passed on once they ran (later ones are traced).
    void Committed();
    // Runs the undo steps newest first (a failing one is traced and the rest still run), then
    // forgets every step and the nesting.
    void Undo() noexcept;
    // Forgets every step and the nesting without running any.
    void Forget() noexcept;

private:
    std::int32_t m_transactionDepth = 0;
    std::vector<std::function<void()>> m_transactionUndo;
    std::vector<std::function<void()>> m_transactionCommit;
};

}  // namespace Veltrane::Oristal::DataObjects
