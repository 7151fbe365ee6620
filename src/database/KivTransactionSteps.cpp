#include "database/KivTransactionSteps.h"

#include <exception>
#include <utility>

#include <kiv/common/KivSwallowedException.h>

namespace Veltrane::Oristal::DataObjects {

void KivTransactionSteps::OnRollback(std::function<void()> undo) {
    if (IsOpen()) m_transactionUndo.push_back(std::move(undo));
}

void KivTransactionSteps::OnCommit(std::function<void()> step) {
    if (IsOpen())
        m_transactionCommit.push_back(std::move(step));
    else
        step();
}

void KivTransactionSteps::Committed() {
    m_transactionUndo.clear();
    std::vector<std::function<void()>> steps;
    steps.swap(m_transactionCommit);
    std::exception_ptr failure;
    for (const auto& step : steps) {
        try {
            step();
        } catch (...) {
            // The first failure is the one passed on; later ones are traced.
            if (failure)
                Common::TraceSwallowedException();
            else
                failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
}

void KivTransactionSteps::Undo() noexcept {
    for (auto it = m_transactionUndo.rbegin(); it != m_transactionUndo.rend(); ++it) {
        try {
            (*it)();
        } catch (...) {
            Common::TraceSwallowedException();
        }
    }
    Forget();
}

void KivTransactionSteps::Forget() noexcept {
    m_transactionUndo.clear();
    m_transactionCommit.clear();
    m_transactionDepth = 0;
}

}  // namespace Veltrane::Oristal::DataObjects
