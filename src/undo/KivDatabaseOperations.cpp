// The operation log of a database: reporting operations with their records, holding them back
// while an edit group is open, delivering or reverting the group, and reverting one record.
#include <utility>

#include <kiv/common/KivSwallowedException.h>
#include <kiv/database/KivDatabase.h>
#include <kiv/foundation/KivException.h>
#include <kiv/rows/KivRow.h>
#include <kiv/rows/KivRowUpdatedData.h>

#include "foundation/KivExceptionAccess.h"
#include "undo/KivOperationSerializer.h"

namespace Veltrane::Oristal::DataObjects {

using Data::Value;

namespace {

// Sets a flag for the length of a call, whatever happens.
class FlagScope {
public:
    explicit FlagScope(bool& flag) noexcept : m_flag(flag) { m_flag = true; }
    ~FlagScope() { m_flag = false; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& m_flag;
};

// The largest record buffer kept for the next report.
constexpr std::size_t ReusedRecordBytes = 4096;

}  // namespace

// ---- Reporting -------------------------------------------------------------------------------------------

void KivDatabase::RaiseRowOperation(KivOperationCode code, std::any data) {
    // While a group completes nobody receives what its deliveries or reverts report.
    if (m_bCompletingOperation) return;
    KivOperationSerializer writer(code, std::move(data));
    // The record is built in the buffer of the previous report, whose capacity is kept.
    std::vector<std::uint8_t> buffer = std::move(m_opRecord);
    writer.Write(buffer);
    const auto length = static_cast<std::int32_t>(buffer.size());
    KivOperationOccurredEventArgs args(code, writer.TakeObjectData(), std::move(buffer), length);
    if (m_opStack) {
        m_opStack->push_back(std::move(args));
        return;
    }
    m_OnOperationOccurred.Raise(*this, args);
    // A buffer grown large by one big record is let go rather than held for good.
    if (args.m_buffer.capacity() <= ReusedRecordBytes) m_opRecord = std::move(args.m_buffer);
}

// Column writes are the most frequent report: one report object is filled and raised for each,
// so that reporting a write allocates nothing. Its data is taken back after the raise unless a
// subscriber kept a share of it; then the next write makes a new one. A report held in an open
// group, or made while the report is being raised, is made anew.
void KivDatabase::OnColumnOperationOccurred(KivOperationCode code, KivRow& row, KivColumn& column,
                                            const Value& oldValue, const Value& newValue) {
    if (!m_OnOperationOccurred.HasSubscribers() || m_bCompletingOperation) return;
    if (code != KivOperationCode::ColumnUpdated || m_opStack || m_bColumnReportRaised) {
        RaiseRowOperation(code, std::make_shared<KivColumnOperationArgs>(row.shared_from_this(), &column, oldValue, newValue));
        return;
    }
    if (!m_columnReport) {
        m_columnReport = std::make_unique<KivOperationOccurredEventArgs>(
            code, std::make_shared<KivColumnOperationArgs>(nullptr, nullptr, Value(), Value()));
        m_columnReportData = std::any_cast<std::shared_ptr<KivColumnOperationArgs>>(&m_columnReport->m_operationData);
    }
    KivOperationOccurredEventArgs& report = *m_columnReport;
    std::shared_ptr<KivColumnOperationArgs>& data = *m_columnReportData;
    KivOperationSerializer::WriteColumnUpdated(report.m_buffer, row, column, oldValue);
    report.m_length = static_cast<std::int32_t>(report.m_buffer.size());
    KivColumnOperationArgs& parts = *data;
    parts.m_row = row.shared_from_this();
    parts.m_column = &column;
    parts.m_oldvalue = oldValue;
    parts.m_newvalue = newValue;
    // After the raise, whatever happens: the row is let go (the values stay until the next write),
    // and a report whose data a subscriber kept is left to it.
    class Raised {
    public:
        explicit Raised(KivDatabase& db, std::shared_ptr<KivColumnOperationArgs>& data) noexcept : m_db(db), m_data(data) {
            m_db.m_bColumnReportRaised = true;
        }
        ~Raised() {
            m_db.m_bColumnReportRaised = false;
            if (m_data.use_count() == 1)
                m_data->m_row.reset();
            else
                m_db.m_columnReport.reset();
        }
        Raised(const Raised&) = delete;
        Raised& operator=(const Raised&) = delete;

    private:
        KivDatabase& m_db;
        std::shared_ptr<KivColumnOperationArgs>& m_data;
    };
    Raised raised(*this, data);
    m_OnOperationOccurred.Raise(*this, report);
}

// ---- Edit groups -------------------------------------------------------------------------------------------

void KivDatabase::BeginEdits() {
    m_bCompletingOperation = false;
    if (!m_opStack) m_opStack = std::make_unique<std::deque<KivOperationOccurredEventArgs>>();
}

void KivDatabase::EndEdits() {
    if (!m_opStack) return;
    {
        FlagScope completing(m_bCompletingOperation);
        try {
            while (m_opStack && !m_opStack->empty()) {
                KivOperationOccurredEventArgs args = std::move(m_opStack->front());
                m_opStack->pop_front();
                m_OnOperationOccurred.Raise(*this, args);
            }
        } catch (...) {
            // A failing subscriber ends the delivery; the rest of the group is dropped.
            Common::TraceSwallowedException();
        }
    }
    m_opStack.reset();
}

void KivDatabase::CancelEdits() {
    if (!m_opStack) return;
    {
        FlagScope completing(m_bCompletingOperation);
        try {
            while (m_opStack && !m_opStack->empty()) {
                KivOperationOccurredEventArgs args = std::move(m_opStack->back());
                m_opStack->pop_back();
                RevertOperation(std::span<const std::uint8_t>(args.Buffer().data(), static_cast<std::size_t>(args.Length())));
            }
        } catch (...) {
            // A revert that fails ends the walk; the rest of the group is dropped.
            Common::TraceSwallowedException();
        }
    }
    m_opStack.reset();
}

void KivDatabase::ClearOperationStack() noexcept {
    m_opStack.reset();
    m_bCompletingOperation = false;
}

// ---- Reverting ---------------------------------------------------------------------------------------------

void KivDatabase::RevertRecord(std::span<const std::uint8_t> buffer) {
    if (m_bReverting) throw KivExceptionAccess::Create(KivCompletionStatus::RevertingInProgress);
    FlagScope reverting(m_bReverting);
    KivOperationSerializer reader(buffer, *this, false);
}

KivOperationOccurredEventArgs KivDatabase::RevertOperation(std::span<const std::uint8_t> buffer) {
    if (m_bReverting) throw KivExceptionAccess::Create(KivCompletionStatus::RevertingInProgress);
    std::any object;
    KivOperationCode code;
    {
        FlagScope reverting(m_bReverting);
        KivOperationSerializer reader(buffer, *this);
        code = reader.OperationCode();
        object = reader.TakeObjectData();
    }
    return KivOperationOccurredEventArgs(code, std::move(object), std::vector<std::uint8_t>(buffer.begin(), buffer.end()),
                                         static_cast<std::int32_t>(buffer.size()));
}

}  // namespace Veltrane::Oristal::DataObjects
