// A set of texts that numbers its keys, for readers that index many paths at once.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pallisto {

// A set of texts that numbers its keys in the order they were added: open addressing over one
// buffer holding every key, so that adding a key allocates nothing in the steady state.
class TextIndex {
  public:
    explicit TextIndex(std::size_t expected) {
        std::size_t capacity = 16;
        while (capacity < expected * 2) capacity *= 2;
        slots_.assign(capacity, none);
        entries_.reserve(expected);
    }

    // The number of `key`, and whether it was added by this call.
    std::pair<std::uint32_t, bool> insert(std::string_view key) {
        if ((entries_.size() + 1) * 2 > slots_.size()) grow();
        const std::uint64_t hash = std::hash<std::string_view>{}(key);
        std::uint32_t& slot = slots_[slotFor(key, hash)];
        if (slot != none) return {slot, false};
        slot = static_cast<std::uint32_t>(entries_.size());
        entries_.push_back(Entry{hash, keys_.size(), key.size()});
        keys_.append(key);
        return {slot, true};
    }

    bool contains(std::string_view key) const { return find(key).has_value(); }

    // The number of `key`, when it was added.
    std::optional<std::uint32_t> find(std::string_view key) const {
        const std::uint32_t id = slots_[slotFor(key, std::hash<std::string_view>{}(key))];
        if (id == none) return std::nullopt;
        return id;
    }

    std::size_t size() const { return entries_.size(); }
    // The key numbered `id`; requires id < size().
    std::string_view key(std::uint32_t id) const {
        const Entry& entry = entries_[id];
        return std::string_view(keys_).substr(entry.offset, entry.length);
    }

  private:
    // The table holds only numbers, so that it stays small enough for the caches; the keys'
    // hashes and places are in `entries_`, in the order they were added.
    static constexpr std::uint32_t none = UINT32_MAX;
    struct Entry {
        std::uint64_t hash;
        std::size_t offset;
        std::size_t length;
    };

    // The slot holding `key`, or the empty slot where it belongs.
    std::size_t slotFor(std::string_view key, std::uint64_t hash) const {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            const std::uint32_t id = slots_[at];
            if (id == none) return at;
            const Entry& entry = entries_[id];
            if (entry.hash == hash && entry.length == key.size() &&
                std::string_view(keys_).substr(entry.offset, entry.length) == key)
                return at;
        }
    }

    void grow() {
        slots_.assign(slots_.size() * 2, none);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t id = 0; id < entries_.size(); ++id) {
            std::size_t at = entries_[id].hash & mask;
            while (slots_[at] != none) at = (at + 1) & mask;
            slots_[at] = static_cast<std::uint32_t>(id);
        }
    }

    std::vector<std::uint32_t> slots_;
    std::vector<Entry> entries_;
    std::string keys_;
};

}  // namespace pallisto
