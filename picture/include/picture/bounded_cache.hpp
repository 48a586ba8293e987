// A cache of values by key held to a number of bytes, the least recently used dropped first: what
// the painter keeps its resized pictures in (picture/resample.hpp says how much they may take).
#pragma once

#include <cstddef>
#include <iterator>
#include <list>
#include <unordered_map>
#include <utility>

namespace render::detail {

// Resized pictures by key, held to a number of bytes: the least recently used are dropped to
// make room. A value found or added stays valid until the next insert or clear.
template <class Key, class Value, class Hash>
class bounded_cache {
public:
    explicit bounded_cache(std::size_t max_bytes) : max_bytes_(max_bytes) {}

    // A new allowance, for the values added from now on (what is held stays until it is next
    // made room for).
    void set_max_bytes(std::size_t max_bytes) noexcept { max_bytes_ = max_bytes; }

    Value* find(const Key& k) {  // the value, now the most recent, or nullptr
        const auto it = index_.find(k);
        if (it == index_.end()) return nullptr;
        entries_.splice(entries_.begin(), entries_, it->second);
        return &it->second->value;
    }
    // Adds `v` taking `bytes`, first dropping the least recently used until it fits (one value
    // larger than the whole allowance is still held, alone).
    Value& insert(const Key& k, Value v, std::size_t bytes) {
        if (const auto it = index_.find(k); it != index_.end()) erase(it->second);
        while (!entries_.empty() && bytes_ + bytes > max_bytes_) erase(std::prev(entries_.end()));
        entries_.push_front(entry{k, std::move(v), bytes});
        index_.emplace(k, entries_.begin());
        bytes_ += bytes;
        return entries_.front().value;
    }
    void clear() noexcept {
        index_.clear();
        entries_.clear();
        bytes_ = 0;
    }
    std::size_t bytes() const noexcept { return bytes_; }  // held now
    std::size_t size() const noexcept { return entries_.size(); }

private:
    struct entry {
        Key key;
        Value value;
        std::size_t bytes;
    };
    void erase(typename std::list<entry>::iterator it) {
        bytes_ -= it->bytes;
        index_.erase(it->key);
        entries_.erase(it);
    }
    std::size_t max_bytes_;
    std::size_t bytes_ = 0;
    std::list<entry> entries_;  // most recently used first
    std::unordered_map<Key, typename std::list<entry>::iterator, Hash> index_;
};

}  // namespace render::detail
