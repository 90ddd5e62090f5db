/*
 * Keeps the journal entries in the order they were recorded and lets tests search, count or wait
 * for them. One mutex guards the list; record wakes the waiters, which then count again. The
 * frame-based calls build a filter with match and pass it to the general ones.
 */
#include "tests/emulators/vcom/VcomEmulator.h"

namespace vcomemu {

void Journal::record(JournalEntry entry) {
    {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    changed_.notify_all();
}

std::vector<JournalEntry> Journal::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

// The filter runs with the mutex held, so it must not call back into the journal.
std::vector<JournalEntry> Journal::select(const Filter& filter) const {
    std::lock_guard lock(mutex_);
    std::vector<JournalEntry> out;
    for (const auto& e : entries_)
        if (filter(e)) out.push_back(e);
    return out;
}

Journal::Filter Journal::match(Direction direction, std::optional<VcomId> id, std::optional<std::uint16_t> pipe) {
    // Captures by value, so the filter may outlive this call. Entries without a frame never match;
    // an empty id or pipe matches any.
    return [=](const JournalEntry& e) {
        if (e.direction != direction || !e.frame) return false;
        if (id && !e.frame->is(*id)) return false;
        return !pipe || e.frame->pipe == *pipe;
    };
}

std::vector<Frame> Journal::frames(Direction direction, std::optional<VcomId> id,
                                   std::optional<std::uint16_t> pipe) const {
    std::vector<Frame> out;
    // match has already dropped entries without a frame, so e.frame can be dereferenced.
    for (auto& e : select(match(direction, id, pipe))) out.push_back(*e.frame);
    return out;
}

std::size_t Journal::count(const Filter& filter) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& e : entries_) n += filter(e) ? 1 : 0;
    return n;
}

std::size_t Journal::count(Direction direction, VcomId id, std::optional<std::uint16_t> pipe) const {
    return count(match(direction, id, pipe));
}

bool Journal::waitFor(const Filter& filter, std::size_t n, Millis timeout) const {
    std::unique_lock lock(mutex_);
    // Counts the whole list each time, so earlier entries count and n = 0 succeeds at once.
    return changed_.wait_for(lock, timeout, [&] {
        std::size_t k = 0;
        for (const auto& e : entries_) k += filter(e) ? 1 : 0;
        return k >= n;
    });
}

bool Journal::waitFor(Direction direction, VcomId id, std::optional<std::uint16_t> pipe, std::size_t n,
                      Millis timeout) const {
    return waitFor(match(direction, id, pipe), n, timeout);
}

void Journal::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

}  // namespace vcomemu
