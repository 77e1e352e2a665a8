// Building blocks for keeping a million rows in little memory: text kept in blocks that never
// move, and a hash table of row numbers that compares keys through the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/digest.h"

namespace pallisto {

// Bytes added one piece after another into large blocks; a piece never moves, so views of it
// stay valid until the arena ends or is cleared.
class TextArena {
  public:
    // Room for `size` contiguous bytes.
    char* allocate(std::size_t size) {
        if (size > left_) {
            if (size > blockSize / 4) {
                // A large piece gets a block of its own; the current one stays in use.
                blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
                return blocks_.back().get();
            }
            blocks_.push_back(std::make_unique_for_overwrite<char[]>(blockSize));
            at_ = blocks_.back().get();
            left_ = blockSize;
        }
        char* piece = at_;
        at_ += size;
        left_ -= size;
        return piece;
    }
    std::string_view add(std::string_view text) {
        if (text.empty()) return {};
        char* piece = allocate(text.size());
        std::memcpy(piece, text.data(), text.size());
        return {piece, text.size()};
    }
    void clear() {
        blocks_.clear();
        at_ = nullptr;
        left_ = 0;
    }

  private:
    static constexpr std::size_t blockSize = std::size_t{1} << 20;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* at_ = nullptr;
    std::size_t left_ = 0;
};

// A set of row numbers found by a 32-bit hash of their key; the caller tells whether a stored
// row's key equals the one looked for. Eight bytes a slot, at most half of them used.
class IndexTable {
  public:
    static constexpr std::uint32_t none = UINT32_MAX;

    std::size_t size() const { return used_; }
    void clear() {
        slots_ = {};
        used_ = 0;
    }
    void reserve(std::size_t count) {
        std::size_t capacity = 16;
        while (capacity < count * 2) capacity *= 2;
        if (capacity > slots_.size()) rehash(capacity);
    }

    // The stored row whose key equals, or `none`.
    template <class Equal>
    std::uint32_t find(std::uint32_t hash, Equal&& equal) const {
        if (slots_.empty()) return none;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            const Slot& slot = slots_[at];
            if (slot.row == none) return none;
            if (slot.hash == hash && equal(slot.row)) return slot.row;
        }
    }
    // The slot of the stored row whose key equals (the caller may replace the row in it), or
    // nullptr after storing `row`.
    template <class Equal>
    std::uint32_t* insert(std::uint32_t hash, std::uint32_t row, Equal&& equal) {
        if ((used_ + 1) * 2 > slots_.size()) rehash(slots_.empty() ? 16 : slots_.size() * 2);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            Slot& slot = slots_[at];
            if (slot.row == none) {
                slot = Slot{hash, row};
                ++used_;
                return nullptr;
            }
            if (slot.hash == hash && equal(slot.row)) return &slot.row;
        }
    }

    static std::uint32_t hashOf(std::string_view key) {
        const std::size_t h = std::hash<std::string_view>{}(key);
        return static_cast<std::uint32_t>(h ^ (h >> 32));
    }

  private:
    struct Slot {
        std::uint32_t hash = 0;
        std::uint32_t row = none;
    };
    void rehash(std::size_t capacity) {
        std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(capacity));
        const std::size_t mask = capacity - 1;
        for (const Slot& slot : old) {
            if (slot.row == none) continue;
            std::size_t at = slot.hash & mask;
            while (slots_[at].row != none) at = (at + 1) & mask;
            slots_[at] = slot;
        }
    }
    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

// A sha256 written as 64 lower-case hex digits is kept as its 32 bytes; any other text as it is.
namespace Digest32 {
inline bool packable(std::string_view text) {
    unsigned char bytes[32];
    return parseDigestHex(text, bytes);
}
// The 32 bytes of a packable text into `out`.
inline void pack(std::string_view text, char* out) {
    parseDigestHex(text, reinterpret_cast<unsigned char*>(out));
}
inline void unpack(const char* bytes, std::string& into) {
    digestHexInto(reinterpret_cast<const unsigned char*>(bytes), into);
}
}  // namespace Digest32

}  // namespace pallisto
