// Resizes sprite pictures to the exact pixel size they are drawn at, once per size, so the frame
// itself only copies and blends at 1:1. Filtering happens in premultiplied alpha (no dark fringes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>
#include <utility>

#include "picture/canvas.hpp"

#include "engine/sprite.hpp"

namespace render::detail {

// Writes the part `part` (columns part.x .. part.x + part.w - 1, rows likewise) of `src` resized to `width` x `height` as straight RGBA into `out`
// (part.w x part.h pixels, rows `pitch` bytes apart): a tent filter as wide as the shrink when
// shrinking, bilinear when enlarging. `turned` turns the picture by half a turn (a negative
// scale) before the part is taken. Work and memory grow with the part, not the whole.
void resample(const engine::sprite_asset& src, int width, int height, bool turned, const rect& part, std::uint8_t* out,
              int pitch);

// The same, always through the filter: resample() takes a shortcut at the picture's own size that
// gives the same pixels.
void resample_filtered(const engine::sprite_asset& src, int width, int height, bool turned, const rect& part,
                       std::uint8_t* out, int pitch);

// While one of these exists, resample() keeps each picture it makes and hands a copy to every
// painter that asks for the same one again: an export's workers each have a painter that needs
// the same sprites at the same size, and resizing a backdrop takes long and much working memory.
// Resizes are then made one at a time. The sprites must outlive it (it compares them by address).
class shared_resizes {
public:
    shared_resizes();
    ~shared_resizes();  // the last one lets the pictures go
    shared_resizes(const shared_resizes&) = delete;
    shared_resizes& operator=(const shared_resizes&) = delete;
};

// What the resized pictures of a painter may hold at once: past it the least recently drawn go
// first. The shipped show at 1080x1920 holds a few MiB; a build of many sprites drawn huge would
// otherwise keep every size of every one of them.
inline constexpr std::size_t max_resized_bytes = std::size_t{128} << 20;

// The allowance for a canvas of w x h pixels: a scene's pictures drawn at a canvas's size (a
// backdrop, a few large sprites) take a few canvases' worth, and an allowance below that would
// resize them again on every frame. At least max_resized_bytes, so small canvases keep theirs.
inline std::size_t resized_bytes_for(int width, int height) {
    const std::size_t canvas_bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    return canvas_bytes > max_resized_bytes / 3 ? 3 * canvas_bytes : max_resized_bytes;
}

// Raises what the pictures kept while a shared_resizes exists may hold to at least `bytes` (a
// painter's allowance for its canvas); back to max_resized_bytes when the last one goes.
void allow_shared_resizes(std::size_t bytes);

// Resized pictures by key, held to a number of bytes: the least recently used are dropped to
// make room. A value found or added stays valid until the next insert or clear.
template <class Key, class Value, class Hash>
class bounded_cache {
public:
    explicit bounded_cache(std::size_t max_bytes = max_resized_bytes) : max_bytes_(max_bytes) {}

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
