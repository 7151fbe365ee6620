// An event: a list of handlers invoked synchronously, in subscription order, on the calling
// thread. A handler may unsubscribe itself or others while the event is being raised; handlers
// subscribed during a raise first run on the next raise. With no subscriber, raising is a single
// test, and callers that build costly arguments check HasSubscribers() first or use RaiseWith.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace Veltrane::Oristal::Common {

// The token KivEvent::Subscribe returns, which Unsubscribe takes back.
struct KivEventToken {
    std::uint64_t Id = 0;
    explicit operator bool() const noexcept { return Id != 0; }
    friend bool operator==(KivEventToken, KivEventToken) = default;
};

// An event: handlers run synchronously, in subscription order, on the thread that raises it.
template <class Sender, class Args>
class KivEvent {
public:
    using Handler = std::function<void(Sender&, Args&)>;

    KivEvent() = default;
    // Subscriptions belong to one event object; copying an owner does not copy its subscribers.
    KivEvent(const KivEvent&) {}
    KivEvent& operator=(const KivEvent&) { return *this; }

    KivEventToken Subscribe(Handler handler) {
        if (!handler) return {};
        KivEventToken token{++m_lastId};
        m_entries.push_back({token.Id, std::make_unique<Handler>(std::move(handler))});
        ++m_live;
        return token;
    }

    // Returns whether the token named a live subscription of this event.
    bool Unsubscribe(KivEventToken token) {
        for (auto& entry : m_entries) {
            if (entry.Id == token.Id && entry.Id != 0) {
                entry.Id = 0;
                --m_live;
                if (m_depth == 0) Compact();
                return true;
            }
        }
        return false;
    }

    bool HasSubscribers() const noexcept { return m_live != 0; }
    std::size_t SubscriberCount() const noexcept { return m_live; }

    void Raise(Sender& sender, Args& args) {
        if (m_live == 0) return;
        RaiseDepthGuard guard(*this);
        const std::size_t count = m_entries.size();
        for (std::size_t i = 0; i < count; ++i) {
            // Called where it lives: a handler may unsubscribe itself, or subscribe others and grow
            // the list, but no handler object moves or dies before the outermost raise ends.
            if (m_entries[i].Id == 0) continue;
            Handler& handler = *m_entries[i].Callback;
            handler(sender, args);
        }
    }

    void Raise(Sender& sender, Args&& args) { Raise(sender, args); }

    // Builds the arguments only when somebody listens.
    template <class MakeArgs>
    void RaiseWith(Sender& sender, MakeArgs&& makeArgs) {
        if (m_live == 0) return;
        Args args = makeArgs();
        Raise(sender, args);
    }

    void Clear() {
        for (auto& entry : m_entries) entry.Id = 0;
        m_live = 0;
        if (m_depth == 0) m_entries.clear();
    }

private:
    struct Entry {
        std::uint64_t Id;
        std::unique_ptr<Handler> Callback;
    };

    struct RaiseDepthGuard {
        explicit RaiseDepthGuard(KivEvent& owner) : Owner(owner) { ++Owner.m_depth; }
        ~RaiseDepthGuard() {
            if (--Owner.m_depth == 0) Owner.Compact();
        }
        KivEvent& Owner;
    };

    void Compact() {
        std::erase_if(m_entries, [](const Entry& entry) { return entry.Id == 0; });
    }

    std::vector<Entry> m_entries;
    std::uint64_t m_lastId = 0;
    std::size_t m_live = 0;
    int m_depth = 0;
};

}  // namespace Veltrane::Oristal::Common
