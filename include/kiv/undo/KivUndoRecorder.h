// Undo and redo of recorded operations.
//
// KivUndoRecorder keeps two stacks of entries: the undo stack (operations as they were reported,
// separated into named groups by start marks) and the redo stack (the operations that undoing
// reported, with the marks undone and a KivRedoOperationStart where each Undo began). Undo reverts
// entries from the top of the undo stack, group by group; the reverts report inverse operations,
// which land on the redo stack; Redo reverts those back, down to the next KivRedoOperationStart,
// so that one Redo redoes exactly what one Undo undid and puts the marks back in their places.
// KivDatabaseUndoRecorder records the operations of one database (its OperationOccurred event)
// from construction on and reverts through the database's RevertOperation.
//
// Storage. The operations a database reports are kept as plain records: their bytes are copied into
// chunks that each stack fills from one end and empties from both, with no allocation per
// operation. Entry objects (start marks, the redo starts and entries a caller records through
// WriteOperationOccurred) are held beside them, in the same order.
//
// Memory. MemoryUsed() counts, over both stacks, each plain record's bytes plus RecordOverhead and
// each entry object's PayloadBytes() plus EntryCost. Without a limit (the default) every entry is
// kept until it is undone or discarded. With SetMemoryLimit(bytes) the stacks never pass the limit,
// also while Undo and Redo run:
//   - recording past the limit drops the oldest groups from the bottom of the undo stack, whole,
//     never in part; a group that alone passes the limit is dropped together with the entries
//     still arriving for it, and recording resumes at the next start mark;
//   - an Undo makes room by dropping the undo groups it will not reach and the oldest redo
//     histories (each what one Undo put on the redo stack), whole; when the redo history it builds
//     alone passes the limit, that history is dropped whole and the Undo goes on without one (the
//     next Redo then redoes an older history, or nothing);
//   - a Redo makes room as recording does, the groups it puts back counting as groups recorded.
// Every drop is written to the trace.
//
// Re-entry. The recorder is idle, undoing or redoing; Undo, DiscardUndo and Redo called while it
// undoes or redoes (from an event handler, say) return at once.
//
// Lifetime. A KivDatabaseUndoRecorder holds its database without owning it: dispose the recorder
// (or let it go) before the database is destroyed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <kiv/common/KivApi.h>
#include <kiv/common/KivEvent.h>
#include <kiv/foundation/KivEventArgs.h>

namespace Veltrane::Oristal::DataObjects {

class KivUndoRecorder;
class KivOperationStart;

// One entry of a recorder's stacks.
class KIV_API KivOperationEntry {
public:
    explicit KivOperationEntry(KivUndoRecorder& owner) noexcept : m_owner(&owner) {}
    virtual ~KivOperationEntry();
    KivOperationEntry(const KivOperationEntry&) = delete;
    KivOperationEntry& operator=(const KivOperationEntry&) = delete;

    KivUndoRecorder& Owner() const noexcept { return *m_owner; }
    // Reverts the entry, undoing (from the undo stack) or redoing (from the redo stack).
    virtual bool Revert(bool undoing) = 0;
    // The bytes the entry holds beyond its fixed cost.
    virtual std::size_t PayloadBytes() const noexcept { return 0; }
    // Library-internal: the entry as a start mark; null for the other kinds.
    virtual KivOperationStart* AsStartMark() noexcept { return nullptr; }
    virtual bool IsRedoStart() const noexcept { return false; }

private:
    KivUndoRecorder* m_owner;
};

// A reported operation: its record, reverted through the owner. A record of up to InlineBytes
// lives inside the entry (one allocation per entry); a longer one in a vector of its own.
class KIV_API KivDatabaseOperation final : public KivOperationEntry {
public:
    static constexpr std::size_t InlineBytes = 128;

    KivDatabaseOperation(KivUndoRecorder& owner, std::span<const std::uint8_t> buffer);
    ~KivDatabaseOperation() override;

    std::span<const std::uint8_t> Buffer() const noexcept {
        return m_opbuffer.empty() ? std::span<const std::uint8_t>(m_inline.data(), m_size) : std::span<const std::uint8_t>(m_opbuffer);
    }
    bool Revert(bool undoing) override;
    std::size_t PayloadBytes() const noexcept override { return m_size; }

private:
    std::size_t m_size;
    std::array<std::uint8_t, InlineBytes> m_inline;
    std::vector<std::uint8_t> m_opbuffer;
};

// The start of a named group. Undoing moves it to the redo stack; redoing moves it back.
class KIV_API KivOperationStart final : public KivOperationEntry, public std::enable_shared_from_this<KivOperationStart> {
public:
    KivOperationStart(KivUndoRecorder& owner, std::string name) : KivOperationEntry(owner), m_name(std::move(name)) {}
    ~KivOperationStart() override;

    const std::string& Name() const noexcept { return m_name; }
    bool Revert(bool undoing) override;
    std::size_t PayloadBytes() const noexcept override { return m_name.size(); }
    KivOperationStart* AsStartMark() noexcept override { return this; }

private:
    std::string m_name;
};

// Where one Redo stops: put on the redo stack when an Undo begins.
class KIV_API KivRedoOperationStart final : public KivOperationEntry {
public:
    explicit KivRedoOperationStart(KivUndoRecorder& owner) noexcept : KivOperationEntry(owner) {}
    ~KivRedoOperationStart() override;

    bool Revert(bool undoing) override;
    bool IsRedoStart() const noexcept override { return true; }
};

// Records the operations of a database for undo and redo.
class KIV_API KivUndoRecorder {
public:
    using EntryPtr = std::shared_ptr<KivOperationEntry>;
    // What an entry object costs beyond its PayloadBytes(): the object, its control block and its slot.
    static constexpr std::size_t EntryCost = 64;
    // What a plain record costs beyond its bytes: its length, kept before and after it.
    static constexpr std::size_t RecordOverhead = 8;

    KivUndoRecorder();
    virtual ~KivUndoRecorder();
    KivUndoRecorder(const KivUndoRecorder&) = delete;
    KivUndoRecorder& operator=(const KivUndoRecorder&) = delete;

    // Starts or stops recording; returns whether recording was on before. Starting when already
    // on changes nothing.
    bool EnableRecording(bool on);
    // Whether the operations and marks that undoing reverts go to the redo stack; returns the
    // previous setting.
    bool EnableRedoRecording(bool on) noexcept;
    virtual void StartRecording();
    virtual void StopRecording();
    bool IsRecording() const noexcept { return m_bEnabled; }

    // Opens a new group: a start mark of that name on top of the undo stack.
    void WriteStartMark(std::string_view name);
    // Records an entry: on top of the undo stack (emptying the redo stack unless redoing), or,
    // while undoing, on top of the redo stack when redo recording is on.
    void WriteOperationOccurred(EntryPtr entry);

    // Reverts the most recent groups: Undo() one, Undo(n) n, Undo(name) those down to and
    // including the most recent mark of that name (MarkIndex).
    void Undo();
    void Undo(std::int32_t groupCount);
    void Undo(std::string_view markName);
    // Redoes what the last Undo undid.
    void Redo();
    // Removes the most recent groups from the undo stack without reverting them.
    void DiscardUndo();
    void DiscardUndo(std::int32_t groupCount);
    void DiscardUndo(std::string_view markName);

    // The names of the start marks on the undo stack, most recent first.
    std::vector<std::string> MarkNames() const;
    // The 1-based count of start marks from the top down to the first named exactly so; 0 when
    // there is none.
    std::int32_t MarkIndex(std::string_view name) const;

    bool IsUndoing() const noexcept { return m_bIsUndoing; }
    bool IsRedoing() const noexcept { return m_bIsRedoing; }
    // These two answer the inverse of their names, as callers rely on: true when the stack holds
    // one or more entries, false when it holds none.
    bool IsUndoStackEmpty() const noexcept { return UndoCount() != 0; }
    bool IsRedoStackEmpty() const noexcept { return RedoCount() != 0; }
    std::size_t UndoCount() const noexcept;
    std::size_t RedoCount() const noexcept;

    // The memory limit in bytes (0: none) and the bytes both stacks take now.
    void SetMemoryLimit(std::size_t bytes);
    std::size_t MemoryLimit() const noexcept { return m_memoryLimit; }
    std::size_t MemoryUsed() const noexcept;

    // Reverts one operation record.
    virtual KivOperationOccurredEventArgs RevertOperation(std::span<const std::uint8_t> buffer) = 0;

    virtual void Dispose();

protected:
    // Used by the start marks as they are reverted.
    void WriteRedoMark(EntryPtr mark);
    void WriteUndoMark(EntryPtr mark);
    friend class KivOperationStart;

    // Library-internal: a recorded operation as an entry object.
    EntryPtr MakeDatabaseOperation(std::span<const std::uint8_t> buffer);
    // Library-internal: records an operation as a plain record, with the rules of WriteOperationOccurred.
    void WriteOperationRecord(std::span<const std::uint8_t> record);
    // Reverts a plain record taken from a stack: RevertOperation, its answer unused.
    virtual void RevertRecord(std::span<const std::uint8_t> record);

private:
    class FlagGuard;
    class EntryStack;
    // Records a plain record (entry null) or an entry object of the given cost.
    void Write(std::span<const std::uint8_t> record, EntryPtr entry, std::size_t cost);
    void PushRedo(std::span<const std::uint8_t> record, EntryPtr entry, std::size_t cost);
    void PushUndo(std::span<const std::uint8_t> record, EntryPtr entry, std::size_t cost);
    void PushUndoMark(EntryPtr mark);
    EntryPtr PopUndo();
    EntryPtr PopRedo();
    void RunUndo(std::int32_t groupCount, bool reverting);
    bool Fits(std::size_t incoming) const noexcept;
    bool MakeRoom(std::size_t incoming);
    bool CanDropOldestGroup() const noexcept;
    bool CanDropOldestRedo() const noexcept;
    void DropOldestGroup();
    void DropOldestRedo();
    void DropUndoStack();
    void DropRedoHistory();
    static std::size_t Cost(const KivOperationEntry& entry) noexcept { return EntryCost + entry.PayloadBytes(); }

    bool m_bIsUndoing = false;
    bool m_bIsRedoing = false;
    // Front: the oldest entry; back: the top of the stack.
    std::unique_ptr<EntryStack> m_undostack;
    std::unique_ptr<EntryStack> m_redostack;
    bool m_bEnabled = false;
    bool m_bRedoEnabled = true;
    std::size_t m_memoryLimit = 0;
    // Set when the group being recorded alone passed the limit: its later entries are dropped too.
    bool m_bDroppingGroup = false;
    // While an Undo runs: the start marks it is still to take, where its redo history begins on the
    // redo stack (counted from the bottom), and whether that history was dropped.
    std::size_t m_undoMarksLeft = 0;
    std::size_t m_redoHistoryBase = 0;
    bool m_bDroppingRedo = false;
};

// Records the operations of one database.
class KIV_API KivDatabaseUndoRecorder : public KivUndoRecorder {
public:
    // Starts recording at once.
    explicit KivDatabaseUndoRecorder(KivDatabase& database);
    ~KivDatabaseUndoRecorder() override;

    KivDatabase* Database() const noexcept { return m_db; }
    void StartRecording() override;
    void StopRecording() override;
    KivOperationOccurredEventArgs RevertOperation(std::span<const std::uint8_t> buffer) override;
    // Stops recording and forgets the database.
    void Dispose() override;

protected:
    void RevertRecord(std::span<const std::uint8_t> record) override;

private:
    void OnOperationOccurred(KivOperationOccurredEventArgs& args);

    KivDatabase* m_db;
    Common::KivEventToken m_token;
};

}  // namespace Veltrane::Oristal::DataObjects
