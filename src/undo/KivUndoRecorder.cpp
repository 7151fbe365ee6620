#include <kiv/undo/KivUndoRecorder.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include <sys/mman.h>

#include <kiv/database/KivDatabase.h>
#include <kiv/foundation/KivTrace.h>

#include "database/KivDatabaseAccess.h"

namespace Veltrane::Oristal::DataObjects {

// ---- Entries ----------------------------------------------------------------------------------------------

KivOperationEntry::~KivOperationEntry() = default;
KivDatabaseOperation::KivDatabaseOperation(KivUndoRecorder& owner, std::span<const std::uint8_t> buffer)
    : KivOperationEntry(owner), m_size(buffer.size()) {
    if (buffer.size() <= InlineBytes) {
        if (!buffer.empty()) std::memcpy(m_inline.data(), buffer.data(), buffer.size());
    } else {
        m_opbuffer.assign(buffer.begin(), buffer.end());
    }
}

KivDatabaseOperation::~KivDatabaseOperation() = default;
KivOperationStart::~KivOperationStart() = default;
KivRedoOperationStart::~KivRedoOperationStart() = default;

bool KivDatabaseOperation::Revert(bool /*undoing*/) {
    Owner().RevertOperation(Buffer());
    return true;
}

bool KivOperationStart::Revert(bool undoing) {
    if (undoing)
        Owner().WriteRedoMark(shared_from_this());
    else
        Owner().WriteUndoMark(shared_from_this());
    return true;
}

bool KivRedoOperationStart::Revert(bool /*undoing*/) { return true; }

// ---- The stacks' storage ----------------------------------------------------------------------------------

// One stack: items in chunks of bytes, the oldest at the front of the first chunk, the top at the
// end of the last. An item is a plain record or a slot of an entry object, held in order in a
// queue beside the chunks:
//     u32 word | record bytes (none for an entry) | u32 word
// where the word is the record's length shifted left by one, or an entry's cost shifted left by
// one with bit 0 set. The word at both ends lets the stack be taken from at either end. A chunk
// that empties is kept for the next one needed, so a stack that rises and falls takes no trip to
// the heap.
class KivUndoRecorder::EntryStack {
public:
    // A plain record (Entry null), or an entry object (Record empty).
    struct Item {
        std::span<const std::uint8_t> Record;
        KivOperationEntry* Entry = nullptr;
    };

    EntryStack() = default;
    EntryStack(const EntryStack&) = delete;
    EntryStack& operator=(const EntryStack&) = delete;

    bool Empty() const noexcept { return m_count == 0; }
    std::size_t Count() const noexcept { return m_count; }
    std::size_t Bytes() const noexcept { return m_bytes; }
    std::size_t Marks() const noexcept { return m_marks; }
    std::size_t RedoStarts() const noexcept { return m_redoStarts; }

    // Nothing changes when this fails.
    void Push(std::span<const std::uint8_t> record, EntryPtr entry, std::size_t cost) {
        const std::uint32_t word = entry ? EntryWord(cost) : RecordWord(record.size());
        const std::size_t size = Size(word);
        if (m_chunks.empty() || m_chunks.back().Capacity - m_chunks.back().End < size) AddChunk(size);
        if (entry) {
            m_entries.push_back(std::move(entry));
            Count(*m_entries.back(), 1);
        }
        Chunk& chunk = m_chunks.back();
        std::uint8_t* at = chunk.Bytes.get() + chunk.End;
        std::memcpy(at, &word, WordBytes);
        if (!IsEntry(word) && !record.empty()) std::memcpy(at + WordBytes, record.data(), record.size());
        std::memcpy(at + size - WordBytes, &word, WordBytes);
        chunk.End += size;
        ++m_count;
        m_bytes += cost;
    }

    // Push of a plain record, the path of every recorded operation.
    void PushRecord(std::span<const std::uint8_t> record) {
        const std::uint32_t word = RecordWord(record.size());
        const std::size_t size = record.size() + RecordOverhead;
        if (m_chunks.empty() || m_chunks.back().Capacity - m_chunks.back().End < size) [[unlikely]]
            AddChunk(size);
        Chunk& chunk = m_chunks.back();
        std::uint8_t* at = chunk.Bytes.get() + chunk.End;
        std::memcpy(at, &word, WordBytes);
        std::memcpy(at + WordBytes, record.data(), record.size());
        std::memcpy(at + WordBytes + record.size(), &word, WordBytes);
        chunk.End += size;
        ++m_count;
        m_bytes += size;
    }

    Item Top() const noexcept {
        const Chunk& chunk = m_chunks.back();
        const std::uint32_t word = Word(chunk.Bytes.get() + chunk.End - WordBytes);
        if (IsEntry(word)) return {{}, m_entries.back().get()};
        const std::size_t length = word >> 1;
        return {{chunk.Bytes.get() + chunk.End - WordBytes - length, length}, nullptr};
    }
    Item Bottom() const noexcept {
        const Chunk& chunk = m_chunks.front();
        const std::uint32_t word = Word(chunk.Bytes.get() + chunk.Begin);
        if (IsEntry(word)) return {{}, m_entries.front().get()};
        return {{chunk.Bytes.get() + chunk.Begin + WordBytes, word >> 1}, nullptr};
    }

    // The entry object of the item taken, or null for a plain record.
    EntryPtr PopTop() noexcept {
        Chunk& chunk = m_chunks.back();
        const std::uint32_t word = Word(chunk.Bytes.get() + chunk.End - WordBytes);
        chunk.End -= Size(word);
        EntryPtr entry;
        if (IsEntry(word)) {
            entry = std::move(m_entries.back());
            m_entries.pop_back();
        }
        Taken(word, entry.get());
        if (chunk.Begin == chunk.End) Retire(m_chunks.back()), m_chunks.pop_back();
        return entry;
    }
    EntryPtr PopBottom() noexcept {
        Chunk& chunk = m_chunks.front();
        const std::uint32_t word = Word(chunk.Bytes.get() + chunk.Begin);
        chunk.Begin += Size(word);
        EntryPtr entry;
        if (IsEntry(word)) {
            entry = std::move(m_entries.front());
            m_entries.pop_front();
        }
        Taken(word, entry.get());
        if (chunk.Begin == chunk.End) Retire(m_chunks.front()), m_chunks.pop_front();
        return entry;
    }

    void Clear() noexcept {
        while (!m_chunks.empty()) {
            Retire(m_chunks.back());
            m_chunks.pop_back();
        }
        m_entries.clear();
        m_count = m_bytes = m_marks = m_redoStarts = 0;
    }

    // The entry objects, the oldest first (start marks and redo starts are always entry objects).
    const std::deque<EntryPtr>& Entries() const noexcept { return m_entries; }

private:
    static constexpr std::size_t WordBytes = sizeof(std::uint32_t);
    static_assert(RecordOverhead == 2 * WordBytes);
    // The first chunks stay within the allocator's small blocks, so that a small history takes
    // little and chunks freed are reused from its lists. A stack that holds more takes chunks of
    // a huge page, which the system backs with one fault instead of one per page: a long
    // history is fresh memory, and its first touch would otherwise cost more than its writing.
    static constexpr std::size_t ChunkBytes = 64 * 1024 - 64;
    static constexpr std::size_t LargeChunkBytes = 2 * 1024 * 1024;
    static constexpr std::size_t SmallChunks = 8;
    static constexpr std::size_t MaxWordValue = UINT32_MAX >> 1;

    struct Release {
        void operator()(std::uint8_t* bytes) const noexcept { std::free(bytes); }
    };
    struct Chunk {
        std::unique_ptr<std::uint8_t[], Release> Bytes;
        std::size_t Capacity = 0;
        std::size_t Begin = 0;
        std::size_t End = 0;
    };

    static std::uint32_t RecordWord(std::size_t length) {
        if (length > MaxWordValue) throw std::length_error("Undo recorder: an operation record too long to keep.");
        return static_cast<std::uint32_t>(length << 1);
    }
    static std::uint32_t EntryWord(std::size_t cost) noexcept {
        return static_cast<std::uint32_t>(std::min(cost, MaxWordValue) << 1 | 1u);
    }
    static bool IsEntry(std::uint32_t word) noexcept { return (word & 1u) != 0; }
    static std::size_t Size(std::uint32_t word) noexcept { return 2 * WordBytes + (IsEntry(word) ? 0 : word >> 1); }
    static std::uint32_t Word(const std::uint8_t* at) noexcept {
        std::uint32_t word;
        std::memcpy(&word, at, WordBytes);
        return word;
    }
    // Takes the item taken off the counts: a record's bytes, or an entry object (given) with its cost.
    void Taken(std::uint32_t word, KivOperationEntry* entry) noexcept {
        --m_count;
        if (entry == nullptr) {
            m_bytes -= (word >> 1) + RecordOverhead;
            return;
        }
        m_bytes -= word >> 1;
        Count(*entry, -1);
    }
    void Count(KivOperationEntry& entry, int step) noexcept {
        if (entry.AsStartMark() != nullptr) m_marks += static_cast<std::size_t>(step);
        if (entry.IsRedoStart()) m_redoStarts += static_cast<std::size_t>(step);
    }

    void AddChunk(std::size_t size) {
        const bool large = m_chunks.size() >= SmallChunks;
        const std::size_t capacity = std::max(large ? LargeChunkBytes : ChunkBytes, size);
        Chunk chunk;
        if (m_spare.Bytes && m_spare.Capacity >= size && (m_spare.Capacity == capacity || !large)) {
            chunk = std::move(m_spare);
        } else {
            chunk.Capacity = capacity;
            chunk.Bytes = Allocate(capacity, large);
        }
        m_chunks.push_back(std::move(chunk));
    }
    // Left uninitialized: every byte is written before it is read.
    static std::unique_ptr<std::uint8_t[], Release> Allocate(std::size_t capacity, bool large) {
        const std::size_t alignment = large && capacity % LargeChunkBytes == 0 ? LargeChunkBytes : alignof(std::max_align_t);
        void* bytes = alignment == LargeChunkBytes ? std::aligned_alloc(alignment, capacity) : std::malloc(capacity);
        if (bytes == nullptr) throw std::bad_alloc();
        // Only advice: where the system has no huge page to give, the chunk takes ordinary pages.
        if (alignment == LargeChunkBytes) madvise(bytes, capacity, MADV_HUGEPAGE);
        return std::unique_ptr<std::uint8_t[], Release>(static_cast<std::uint8_t*>(bytes));
    }
    // Keeps one emptied chunk for the next one needed.
    void Retire(Chunk& chunk) noexcept {
        if (m_spare.Bytes && m_spare.Capacity >= chunk.Capacity) return;
        m_spare = std::move(chunk);
        m_spare.Begin = m_spare.End = 0;
    }

    std::deque<Chunk> m_chunks;
    std::deque<EntryPtr> m_entries;
    Chunk m_spare;
    std::size_t m_count = 0;
    std::size_t m_bytes = 0;
    std::size_t m_marks = 0;
    std::size_t m_redoStarts = 0;
};

// ---- The recorder -------------------------------------------------------------------------------------------

// Sets a state flag for the length of a call, whatever happens.
class KivUndoRecorder::FlagGuard {
public:
    explicit FlagGuard(bool& flag) noexcept : m_flag(flag) { m_flag = true; }
    ~FlagGuard() { m_flag = false; }
    FlagGuard(const FlagGuard&) = delete;
    FlagGuard& operator=(const FlagGuard&) = delete;

private:
    bool& m_flag;
};

KivUndoRecorder::KivUndoRecorder() : m_undostack(std::make_unique<EntryStack>()), m_redostack(std::make_unique<EntryStack>()) {}
KivUndoRecorder::~KivUndoRecorder() = default;

KivUndoRecorder::EntryPtr KivUndoRecorder::MakeDatabaseOperation(std::span<const std::uint8_t> buffer) {
    return std::make_shared<KivDatabaseOperation>(*this, buffer);
}

bool KivUndoRecorder::EnableRecording(bool on) {
    const bool was = m_bEnabled;
    if (on && !was) StartRecording();
    if (!on && was) StopRecording();
    return was;
}

bool KivUndoRecorder::EnableRedoRecording(bool on) noexcept {
    const bool was = m_bRedoEnabled;
    m_bRedoEnabled = on;
    return was;
}

void KivUndoRecorder::StartRecording() { m_bEnabled = true; }

void KivUndoRecorder::StopRecording() { m_bEnabled = false; }

void KivUndoRecorder::Dispose() { StopRecording(); }

std::size_t KivUndoRecorder::UndoCount() const noexcept { return m_undostack->Count(); }

std::size_t KivUndoRecorder::RedoCount() const noexcept { return m_redostack->Count(); }

std::size_t KivUndoRecorder::MemoryUsed() const noexcept { return m_undostack->Bytes() + m_redostack->Bytes(); }

// ---- The stacks ---------------------------------------------------------------------------------------------

void KivUndoRecorder::PushUndo(std::span<const std::uint8_t> record, EntryPtr entry, std::size_t cost) {
    m_undostack->Push(record, std::move(entry), cost);
}

void KivUndoRecorder::PushRedo(std::span<const std::uint8_t> record, EntryPtr entry, std::size_t cost) {
    if (m_bDroppingRedo) return;
    if (!Fits(cost) && !MakeRoom(cost)) {
        DropRedoHistory();
        return;
    }
    m_redostack->Push(record, std::move(entry), cost);
}

KivUndoRecorder::EntryPtr KivUndoRecorder::PopUndo() { return m_undostack->PopTop(); }

KivUndoRecorder::EntryPtr KivUndoRecorder::PopRedo() { return m_redostack->PopTop(); }

void KivUndoRecorder::WriteRedoMark(EntryPtr mark) {
    if (!mark || !m_bRedoEnabled) return;
    const std::size_t cost = Cost(*mark);
    PushRedo({}, std::move(mark), cost);
}

void KivUndoRecorder::WriteUndoMark(EntryPtr mark) {
    if (mark) PushUndoMark(std::move(mark));
}

// ---- Recording ----------------------------------------------------------------------------------------------

void KivUndoRecorder::WriteStartMark(std::string_view name) { PushUndoMark(std::make_shared<KivOperationStart>(*this, std::string(name))); }

// A mark opens a group: every group on the stack is older than the one it opens.
void KivUndoRecorder::PushUndoMark(EntryPtr mark) {
    const std::size_t cost = Cost(*mark);
    m_bDroppingGroup = false;
    if (!Fits(cost) && !MakeRoom(cost)) {
        // Not even the mark fits: its group goes with it.
        DropUndoStack();
        return;
    }
    PushUndo({}, std::move(mark), cost);
}

void KivUndoRecorder::WriteOperationOccurred(EntryPtr entry) {
    if (!entry) return;
    const std::size_t cost = Cost(*entry);
    Write({}, std::move(entry), cost);
}

void KivUndoRecorder::WriteOperationRecord(std::span<const std::uint8_t> record) {
    const std::size_t cost = record.size() + RecordOverhead;
    // The common case, recording while idle with room to spare, goes straight to the stack.
    if (m_bIsUndoing || m_bIsRedoing || m_bDroppingGroup || !m_redostack->Empty() || !Fits(cost) || record.empty()) {
        Write(record, nullptr, cost);
        return;
    }
    m_undostack->PushRecord(record);
}

void KivUndoRecorder::Write(std::span<const std::uint8_t> record, EntryPtr entry, std::size_t cost) {
    if (m_bIsUndoing) {
        if (m_bRedoEnabled) PushRedo(record, std::move(entry), cost);
        return;
    }
    // A new change makes the redo history void.
    if (!m_bIsRedoing && !m_redostack->Empty()) m_redostack->Clear();
    if (m_bDroppingGroup) return;
    if (!Fits(cost) && !MakeRoom(cost)) {
        DropUndoStack();
        return;
    }
    PushUndo(record, std::move(entry), cost);
}

void KivUndoRecorder::SetMemoryLimit(std::size_t bytes) {
    m_memoryLimit = bytes;
    if (Fits(0) || MakeRoom(0)) return;
    DropUndoStack();
    if (!Fits(0)) DropRedoHistory();
}

// ---- The memory limit -----------------------------------------------------------------------------------------

bool KivUndoRecorder::Fits(std::size_t incoming) const noexcept {
    return m_memoryLimit == 0 || MemoryUsed() + incoming <= m_memoryLimit;
}

// Drops what may go, oldest first, until the incoming bytes fit; false when they still do not.
bool KivUndoRecorder::MakeRoom(std::size_t incoming) {
    while (!Fits(incoming) && CanDropOldestGroup()) DropOldestGroup();
    while (!Fits(incoming) && CanDropOldestRedo()) DropOldestRedo();
    return Fits(incoming);
}

// The oldest group may go unless it is the group being recorded (the one at the top), or, while
// an Undo runs, one that Undo is still to reach. Entries below the first mark form a group of
// their own, which an Undo reaches only after taking every mark.
bool KivUndoRecorder::CanDropOldestGroup() const noexcept {
    const EntryStack& stack = *m_undostack;
    if (stack.Empty()) return false;
    KivOperationEntry* bottom = stack.Bottom().Entry;
    const bool bottomIsMark = bottom != nullptr && bottom->AsStartMark() != nullptr;
    if (m_bIsUndoing) return bottomIsMark ? stack.Marks() > m_undoMarksLeft : stack.Marks() >= m_undoMarksLeft;
    return stack.Marks() + (bottomIsMark ? 0 : 1) > 1;
}

// The oldest redo history may go unless it is the one an Undo is building or a Redo is taking.
bool KivUndoRecorder::CanDropOldestRedo() const noexcept {
    const EntryStack& stack = *m_redostack;
    if (stack.Empty()) return false;
    if (m_bIsUndoing) return m_redoHistoryBase > 0;
    if (m_bIsRedoing) return stack.RedoStarts() > 1;
    return true;
}

void KivUndoRecorder::DropOldestGroup() {
    std::size_t dropped = 0;
    do {
        m_undostack->PopBottom();
        ++dropped;
    } while (!m_undostack->Empty() &&
             (m_undostack->Bottom().Entry == nullptr || m_undostack->Bottom().Entry->AsStartMark() == nullptr));
    KivTrace::WriteToListener("Undo recorder: memory limit " + std::to_string(m_memoryLimit) + " reached, the oldest group (" +
                              std::to_string(dropped) + " entries) dropped.");
}

// The bottom redo history: from the bottom up to the next redo start.
void KivUndoRecorder::DropOldestRedo() {
    // While an Undo runs, the history it builds is never reached.
    const std::size_t reachable = m_bIsUndoing ? m_redoHistoryBase : m_redostack->Count();
    std::size_t dropped = 0;
    do {
        m_redostack->PopBottom();
        ++dropped;
    } while (dropped < reachable && (m_redostack->Bottom().Entry == nullptr || !m_redostack->Bottom().Entry->IsRedoStart()));
    m_redoHistoryBase -= std::min(m_redoHistoryBase, dropped);
    KivTrace::WriteToListener("Undo recorder: memory limit " + std::to_string(m_memoryLimit) +
                              " reached, the oldest redo history (" + std::to_string(dropped) + " entries) dropped.");
}

// The group being recorded alone passes the limit: it goes, with what still arrives for it.
void KivUndoRecorder::DropUndoStack() {
    const std::size_t dropped = m_undostack->Count();
    m_undostack->Clear();
    m_bDroppingGroup = true;
    KivTrace::WriteToListener("Undo recorder: memory limit " + std::to_string(m_memoryLimit) +
                              " passed by one group; its " + std::to_string(dropped) +
                              " entries and those still arriving for it are dropped.");
}

// The redo history an Undo builds alone passes the limit: it goes, with what the Undo still reports.
void KivUndoRecorder::DropRedoHistory() {
    std::size_t dropped = 0;
    while (m_redostack->Count() > m_redoHistoryBase) {
        m_redostack->PopTop();
        ++dropped;
    }
    if (m_bIsUndoing) m_bDroppingRedo = true;
    KivTrace::WriteToListener("Undo recorder: memory limit " + std::to_string(m_memoryLimit) +
                              " passed by the redo history of one undo; its " + std::to_string(dropped) +
                              " entries and those still arriving for it are dropped.");
}

// ---- Undo, redo, discard --------------------------------------------------------------------------------------

void KivUndoRecorder::Undo() { Undo(1); }

void KivUndoRecorder::Undo(std::int32_t groupCount) { RunUndo(groupCount, true); }

void KivUndoRecorder::Undo(std::string_view markName) { Undo(MarkIndex(markName)); }

void KivUndoRecorder::DiscardUndo() { DiscardUndo(1); }

void KivUndoRecorder::DiscardUndo(std::int32_t groupCount) { RunUndo(groupCount, false); }

void KivUndoRecorder::DiscardUndo(std::string_view markName) { DiscardUndo(MarkIndex(markName)); }

void KivUndoRecorder::RunUndo(std::int32_t groupCount, bool reverting) {
    if (m_bIsUndoing || m_bIsRedoing) return;
    FlagGuard undoing(m_bIsUndoing);
    m_bDroppingRedo = false;
    m_redoHistoryBase = m_redostack->Count();
    m_undoMarksLeft = groupCount > 0 ? static_cast<std::size_t>(groupCount) : 0;
    if (reverting && !m_undostack->Empty() && groupCount > 0 && m_bRedoEnabled)
        PushRedo({}, std::make_shared<KivRedoOperationStart>(*this), EntryCost);
    // A record is reverted from a copy: what the revert records may reuse the bytes it leaves.
    std::vector<std::uint8_t> record;
    while (!m_undostack->Empty() && m_undoMarksLeft > 0) {
        const EntryStack::Item top = m_undostack->Top();
        if (top.Entry == nullptr) {
            record.assign(top.Record.begin(), top.Record.end());
            PopUndo();
            if (reverting) RevertRecord(record);
            continue;
        }
        EntryPtr entry = PopUndo();
        if (entry->AsStartMark() != nullptr) --m_undoMarksLeft;
        if (reverting) entry->Revert(true);
    }
    m_undoMarksLeft = 0;
    m_redoHistoryBase = 0;
    m_bDroppingRedo = false;
}

void KivUndoRecorder::Redo() {
    if (m_bIsUndoing || m_bIsRedoing) return;
    FlagGuard redoing(m_bIsRedoing);
    // What is redone belongs to the groups it puts back, not to a group being dropped.
    m_bDroppingGroup = false;
    std::vector<std::uint8_t> record;
    while (!m_redostack->Empty()) {
        const EntryStack::Item top = m_redostack->Top();
        if (top.Entry == nullptr) {
            record.assign(top.Record.begin(), top.Record.end());
            PopRedo();
            RevertRecord(record);
            continue;
        }
        EntryPtr entry = PopRedo();
        entry->Revert(false);
        if (entry->IsRedoStart()) break;
    }
}

// ---- Marks ----------------------------------------------------------------------------------------------------

std::vector<std::string> KivUndoRecorder::MarkNames() const {
    std::vector<std::string> names;
    names.reserve(m_undostack->Marks());
    const std::deque<EntryPtr>& entries = m_undostack->Entries();
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry)
        if (const KivOperationStart* mark = (*entry)->AsStartMark()) names.push_back(mark->Name());
    return names;
}

std::int32_t KivUndoRecorder::MarkIndex(std::string_view name) const {
    std::int32_t index = 0;
    const std::deque<EntryPtr>& entries = m_undostack->Entries();
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        const KivOperationStart* mark = (*entry)->AsStartMark();
        if (mark == nullptr) continue;
        ++index;
        if (mark->Name() == name) return index;
    }
    return 0;
}

// ---- The database recorder --------------------------------------------------------------------------------------

KivDatabaseUndoRecorder::KivDatabaseUndoRecorder(KivDatabase& database) : m_db(&database) { StartRecording(); }

KivDatabaseUndoRecorder::~KivDatabaseUndoRecorder() { KivDatabaseUndoRecorder::Dispose(); }

void KivDatabaseUndoRecorder::StartRecording() {
    KivUndoRecorder::StartRecording();
    if (m_db == nullptr || m_token) return;
    m_token = m_db->OperationOccurred().Subscribe(
        [this](KivDatabase&, KivOperationOccurredEventArgs& args) { OnOperationOccurred(args); });
}

void KivDatabaseUndoRecorder::StopRecording() {
    KivUndoRecorder::StopRecording();
    if (m_db != nullptr && m_token) m_db->OperationOccurred().Unsubscribe(m_token);
    m_token = {};
}

void KivDatabaseUndoRecorder::OnOperationOccurred(KivOperationOccurredEventArgs& args) {
    WriteOperationRecord(std::span<const std::uint8_t>(args.Buffer().data(), static_cast<std::size_t>(args.Length())));
}

void KivUndoRecorder::RevertRecord(std::span<const std::uint8_t> record) { RevertOperation(record); }

void KivDatabaseUndoRecorder::RevertRecord(std::span<const std::uint8_t> record) {
    // This class's RevertOperation hands the record to the database and nothing more, so its
    // answer, which nobody reads here, need not be made; a class derived from it may do more in
    // its own RevertOperation and is called as it expects.
    if (m_db != nullptr && typeid(*this) == typeid(KivDatabaseUndoRecorder)) {
        KivDatabaseAccess::RevertRecord(*m_db, record);
        return;
    }
    KivUndoRecorder::RevertRecord(record);
}

KivOperationOccurredEventArgs KivDatabaseUndoRecorder::RevertOperation(std::span<const std::uint8_t> buffer) {
    if (m_db == nullptr) return KivOperationOccurredEventArgs(KivOperationCode::NoOp, {});
    return m_db->RevertOperation(buffer);
}

void KivDatabaseUndoRecorder::Dispose() {
    StopRecording();
    m_db = nullptr;
}

}  // namespace Veltrane::Oristal::DataObjects
