// Scope guards for the steps an operation must undo or restore when it fails: a transaction to
// roll back, a switch (enforced constraints, accept during update) to put back.
//
//   engine.StartTransaction();
//   KivScopeGuard rollback([&] { engine.RollbackTransaction(); });
//   ...
//   engine.CommitTransaction();
//   rollback.Dismiss();                   // success: nothing to undo
//
//   dataSet.SetEnforceConstraints(false);
//   KivScopeGuard enforce([&] { dataSet.SetEnforceConstraints(true); });
//   ...
//   enforce.Run();                        // success: restore now, and let its failure pass
//
// A guard still armed when its scope ends runs its action there: the scope is left by a failure,
// which is the one to report, so a failure of the action is stopped and traced
// (Common::TraceSwallowedException, under the name of the function that made the guard). Run()
// and Dismiss() disarm the guard; every way out that keeps the work calls one of them first.
#pragma once

#include <utility>

#include <kiv/common/KivSwallowedException.h>

namespace Veltrane::Oristal::DataObjects {

// A scope guard for a step an operation must undo or restore when it fails.
template <class Action>
class [[nodiscard]] KivScopeGuard {
public:
    explicit KivScopeGuard(Action action, const char* function = __builtin_FUNCTION(), const char* file = __builtin_FILE(),
                           int line = __builtin_LINE())
        : m_action(std::move(action)), m_function(function), m_file(file), m_line(line) {}
    KivScopeGuard(const KivScopeGuard&) = delete;
    KivScopeGuard& operator=(const KivScopeGuard&) = delete;

    ~KivScopeGuard() {
        if (!m_armed) return;
        try {
            m_action();
        } catch (...) {
            Common::TraceSwallowedException(m_function, m_file, m_line);
        }
    }

    // Runs the action now; its failure reaches the caller. The guard does nothing more.
    void Run() {
        m_armed = false;
        m_action();
    }
    // The guard does nothing.
    void Dismiss() noexcept { m_armed = false; }

private:
    Action m_action;
    const char* m_function;
    const char* m_file;
    int m_line;
    bool m_armed = true;
};

}  // namespace Veltrane::Oristal::DataObjects
