// The results of an executed query: a forward-only sequence of result rows. Call Next until it
// returns false, read CurrentRow after each true, then Close (and Dispose, which closes too).
//
// Result rows are rows (KivRow): they read their values from the one or two rows they are made
// of and pass edits on to the row they stand for. No row can be added to results, and Delete on
// a result row fails with Common::NotSupportedException.
#pragma once

#include <memory>

#include <kiv/common/KivApi.h>
#include <kiv/foundation/KivForward.h>

namespace Veltrane::Oristal::DataObjects {

class KivQuery;
class KivPreparedQuery;

// The results of an executed query: a forward-only sequence of result rows, read with Next and
// CurrentRow until Close.
class KIV_API KivQueryResults {
public:
    KivQueryResults(const KivQueryResults&) = delete;
    KivQueryResults& operator=(const KivQueryResults&) = delete;
    virtual ~KivQueryResults();

    // True when a row became current.
    virtual bool Next() = 0;
    virtual std::shared_ptr<KivRow> CurrentRow() = 0;
    virtual void Close() = 0;
    // The query the results come from; null once it was disposed.
    KivQuery* Query() const noexcept;
    void Dispose() noexcept;

    // Library-internal: the prepared node whose rows these are.
    const std::shared_ptr<KivPreparedQuery>& Node() const noexcept { return m_node; }

protected:
    explicit KivQueryResults(std::shared_ptr<KivPreparedQuery> node) : m_node(std::move(node)) {}

private:
    std::shared_ptr<KivPreparedQuery> m_node;
};

}  // namespace Veltrane::Oristal::DataObjects
