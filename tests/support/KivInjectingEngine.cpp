/*
 * Counts the statements sent to a wrapped engine and throws at a chosen one. Calls reach Statement
 * from the overrides, and batches written by an adapter reach it through the RowUpdated event of
 * the engine below. RegisterInjectingEngine makes such wrappers available by class name.
 */
#include "support/KivInjectingEngine.h"

namespace KivTest {

InjectingEngine::InjectingEngine(std::shared_ptr<Eng::KivDbEngine> inner) : m_inner(std::move(inner)) {
    m_inner->RowUpdated.Subscribe([this](Eng::KivDbEngine&, Client::RowUpdatedEventArgs& args) {
        try {
            Statement("write", args.RowCount() > 0 && args.Row()->Table() != nullptr ? args.Row()->Table()->TableName()
                                                                                      : std::string());
        } catch (...) {
            // The adapter reports the failure of the batch as a driver would.
            args.SetErrors(std::current_exception());
            args.SetStatus(Client::UpdateStatus::ErrorsOccurred);
        }
    });
}

InjectingEngine::~InjectingEngine() = default;

void InjectingEngine::CommitTransaction() {
    try {
        Statement("commit");
    } catch (...) {
        // As with a real failed commit, the transaction has ended without its work.
        m_inner->RollbackTransaction();
        // Without this, Transaction() would go on giving the transaction that the rollback ended.
        MirrorTransaction();
        throw;
    }
    m_inner->CommitTransaction();
    MirrorTransaction();
}

// The statement is counted and logged before it can fail, so the failing one is the last in Log.
// OnStatement runs before the comparisons and can still set FailAt for the current statement. With
// FailAt 3 the third call throws and the fourth passes; 0 turns it off.
void InjectingEngine::Statement(const std::string& kind, std::string_view table) {
    ++Statements;
    ++Counts[kind];
    Log.push_back(table.empty() ? kind : kind + " " + std::string(table));
    if (OnStatement) OnStatement(kind);
    if (DisconnectAt != 0 && Statements == DisconnectAt) {
        m_inner->Connection()->Close();
        m_inner->CheckEngine();
    }
    if (FailAt != 0 && Statements == FailAt) throw InjectedFailure();
}

// The pointer doesn't own the engine, so it is usable only while the engine's owner keeps it.
InjectingEngine*& LastInjectingEngine() {
    static InjectingEngine* last = nullptr;
    return last;
}

std::function<void(InjectingEngine&)>& OnInjectingEngineMade() {
    static std::function<void(InjectingEngine&)> made;
    return made;
}

std::string RegisterInjectingEngine(const EngineUnderTest& inner) {
    std::string className = "KivTest.InjectingEngine." + inner.Name;
    // The lambda holds its own copy of inner, so the registration doesn't depend on the argument's
    // lifetime.
    Eng::KivDbEngine::RegisterEngineClass(className, [inner]() -> std::unique_ptr<Eng::KivDbEngine> {
        auto engine = std::make_unique<InjectingEngine>(inner.Make());
        LastInjectingEngine() = engine.get();
        if (OnInjectingEngineMade()) OnInjectingEngineMade()(*engine);
        return engine;
    });
    return className;
}

}  // namespace KivTest
