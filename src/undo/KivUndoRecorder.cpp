#include <kiv/undo/KivUndoRecorder.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <utility>

#include <kiv/database/KivDatabase.h>
#include <kiv/foundation/KivTrace.h>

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

// ---- Entry memory ---------------------------------------------------------------------------------------------

// Blocks of one size carved from chunks that never move; a freed block is reused by the next
// allocation. Recording one entry per reported operation then costs no trip to the heap in the
// steady state, and the entries of a group lie together.
class KivUndoRecorder::BlockPool {
public:
    // Fits a recorded operation entry with its control block (about 200 bytes).
    static constexpr std::size_t BlockBytes = 208;
    static constexpr std::size_t BlocksPerChunk = 256;

    BlockPool() = default;
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;

    void* Allocate() {
        if (m_free == nullptr) AddChunk();
        FreeBlock* block = m_free;
        m_free = block->Next;
        return block;
    }
    void Release(void* at) noexcept {
        auto* block = static_cast<FreeBlock*>(at);
        block->Next = m_free;
        m_free = block;
    }

private:
    struct FreeBlock {
        FreeBlock* Next;
    };
    struct alignas(std::max_align_t) Block {
        std::byte Bytes[BlockBytes];
    };
    void AddChunk() {
        // Left uninitialized: each block is written before it is read.
        m_chunks.push_back(std::unique_ptr<Block[]>(new Block[BlocksPerChunk]));
        Block* chunk = m_chunks.back().get();
        // Handed out from the start of the chunk onwards.
        for (std::size_t i = BlocksPerChunk; i-- > 0;) Release(&chunk[i]);
    }

    std::vector<std::unique_ptr<Block[]>> m_chunks;
    FreeBlock* m_free = nullptr;
};

// Takes blocks from a pool that outlives every allocation made through it (the recorder's, whose
// stacks hold the entries); a request that does not fit a block goes to the heap.
template <class T>
class KivUndoRecorder::PoolAllocator {
public:
    using value_type = T;

    explicit PoolAllocator(BlockPool& pool) noexcept : m_pool(&pool) {}
    template <class U>
    PoolAllocator(const PoolAllocator<U>& other) noexcept : m_pool(other.m_pool) {}

    T* allocate(std::size_t n) {
        if (Fits(n)) return static_cast<T*>(m_pool->Allocate());
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }
    void deallocate(T* at, std::size_t n) noexcept {
        if (Fits(n))
            m_pool->Release(at);
        else
            ::operator delete(at);
    }
    template <class U>
    bool operator==(const PoolAllocator<U>& other) const noexcept {
        return m_pool == other.m_pool;
    }

private:
    template <class U>
    friend class PoolAllocator;
    static bool Fits(std::size_t n) noexcept {
        return n == 1 && sizeof(T) <= BlockPool::BlockBytes && alignof(T) <= alignof(std::max_align_t);
    }

    BlockPool* m_pool;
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

KivUndoRecorder::KivUndoRecorder() : m_pool(std::make_unique<BlockPool>()) {}
KivUndoRecorder::~KivUndoRecorder() = default;

KivUndoRecorder::EntryPtr KivUndoRecorder::MakeDatabaseOperation(std::span<const std::uint8_t> buffer) {
    return std::allocate_shared<KivDatabaseOperation>(PoolAllocator<KivDatabaseOperation>(*m_pool), *this, buffer);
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

// ---- The stacks ---------------------------------------------------------------------------------------------

void KivUndoRecorder::PushUndo(EntryPtr entry) {
    m_undoBytes += Cost(*entry);
    if (entry->AsStartMark() != nullptr) ++m_undoMarks;
    m_undostack.push_back(std::move(entry));
}

void KivUndoRecorder::PushRedo(EntryPtr entry) {
    m_redoBytes += Cost(*entry);
    m_redostack.push_back(std::move(entry));
}

KivUndoRecorder::EntryPtr KivUndoRecorder::PopUndo() {
    EntryPtr entry = std::move(m_undostack.back());
    m_undostack.pop_back();
    m_undoBytes -= Cost(*entry);
    if (entry->AsStartMark() != nullptr) --m_undoMarks;
    return entry;
}

KivUndoRecorder::EntryPtr KivUndoRecorder::PopRedo() {
    EntryPtr entry = std::move(m_redostack.back());
    m_redostack.pop_back();
    m_redoBytes -= Cost(*entry);
    return entry;
}

void KivUndoRecorder::WriteRedoMark(EntryPtr mark) {
    if (m_bRedoEnabled) PushRedo(std::move(mark));
}

void KivUndoRecorder::WriteUndoMark(EntryPtr mark) { PushUndo(std::move(mark)); }

// ---- Recording ----------------------------------------------------------------------------------------------

void KivUndoRecorder::WriteStartMark(std::string_view name) {
    auto mark = std::make_shared<KivOperationStart>(*this, std::string(name));
    m_bDroppingGroup = false;
    // Every group on the stack is older than the one this mark opens.
    if (m_memoryLimit != 0)
        while (!m_undostack.empty() && MemoryUsed() + Cost(*mark) > m_memoryLimit) DropOldestGroup();
    PushUndo(std::move(mark));
}

void KivUndoRecorder::WriteOperationOccurred(EntryPtr entry) {
    if (!entry) return;
    if (m_bIsUndoing) {
        if (m_bRedoEnabled) PushRedo(std::move(entry));
        return;
    }
    if (!m_bIsRedoing && !m_redostack.empty()) {
        // A new change makes the redo history void.
        m_redostack.clear();
        m_redoBytes = 0;
    }
    if (m_bDroppingGroup && !m_bIsRedoing) return;
    if (m_memoryLimit != 0 && !m_bIsRedoing && MemoryUsed() + Cost(*entry) > m_memoryLimit) {
        MakeRoom(Cost(*entry));
        if (MemoryUsed() + Cost(*entry) > m_memoryLimit) {
            DropUndoStack();
            return;
        }
    }
    PushUndo(std::move(entry));
}

void KivUndoRecorder::SetMemoryLimit(std::size_t bytes) {
    m_memoryLimit = bytes;
    if (m_memoryLimit == 0 || MemoryUsed() <= m_memoryLimit) return;
    MakeRoom(0);
    if (MemoryUsed() > m_memoryLimit) DropUndoStack();
}

bool KivUndoRecorder::OnlyCurrentGroup() const noexcept {
    // The group being recorded begins at the top-most mark, or at the bottom when there is none.
    return m_undoMarks == 0 || (m_undoMarks == 1 && m_undostack.front()->AsStartMark() != nullptr);
}

// Drops the oldest groups, never the one being recorded, until the incoming bytes fit.
void KivUndoRecorder::MakeRoom(std::size_t incoming) {
    while (!m_undostack.empty() && MemoryUsed() + incoming > m_memoryLimit && !OnlyCurrentGroup()) DropOldestGroup();
}

bool KivUndoRecorder::DropOldestGroup() {
    if (m_undostack.empty()) return false;
    std::size_t dropped = 0;
    do {
        const EntryPtr& oldest = m_undostack.front();
        m_undoBytes -= Cost(*oldest);
        if (oldest->AsStartMark() != nullptr) --m_undoMarks;
        m_undostack.pop_front();
        ++dropped;
    } while (!m_undostack.empty() && m_undostack.front()->AsStartMark() == nullptr);
    KivTrace::WriteToListener("Undo recorder: memory limit " + std::to_string(m_memoryLimit) + " reached, the oldest group (" +
                              std::to_string(dropped) + " entries) dropped.");
    return true;
}

// The group being recorded alone passes the limit: it goes, with what still arrives for it.
void KivUndoRecorder::DropUndoStack() {
    const std::size_t dropped = m_undostack.size();
    while (!m_undostack.empty()) PopUndo();
    m_bDroppingGroup = true;
    KivTrace::WriteToListener("Undo recorder: memory limit " + std::to_string(m_memoryLimit) +
                              " passed by one group; its " + std::to_string(dropped) +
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
    if (reverting && !m_undostack.empty() && groupCount > 0 && m_bRedoEnabled)
        PushRedo(std::make_shared<KivRedoOperationStart>(*this));
    std::int32_t marks = 0;
    while (!m_undostack.empty() && marks < groupCount) {
        EntryPtr entry = PopUndo();
        if (entry->AsStartMark() != nullptr) ++marks;
        if (reverting) entry->Revert(true);
    }
}

void KivUndoRecorder::Redo() {
    if (m_bIsUndoing || m_bIsRedoing) return;
    FlagGuard redoing(m_bIsRedoing);
    while (!m_redostack.empty()) {
        EntryPtr entry = PopRedo();
        entry->Revert(false);
        if (entry->IsRedoStart()) break;
    }
}

// ---- Marks ----------------------------------------------------------------------------------------------------

std::vector<std::string> KivUndoRecorder::MarkNames() const {
    std::vector<std::string> names;
    names.reserve(m_undoMarks);
    for (auto entry = m_undostack.rbegin(); entry != m_undostack.rend(); ++entry)
        if (const KivOperationStart* mark = (*entry)->AsStartMark()) names.push_back(mark->Name());
    return names;
}

std::int32_t KivUndoRecorder::MarkIndex(std::string_view name) const {
    std::int32_t index = 0;
    for (auto entry = m_undostack.rbegin(); entry != m_undostack.rend(); ++entry) {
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
    const std::span<const std::uint8_t> record(args.Buffer().data(), static_cast<std::size_t>(args.Length()));
    WriteOperationOccurred(MakeDatabaseOperation(record));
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
