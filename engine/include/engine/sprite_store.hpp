// The sprites of a build. Sprite files are checked when a build loads (files/png_decoders.hpp) and
// decoded once, when something is going to draw them (`sprite_store::decode_all`), so a command
// that never draws never pays for pixels.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "engine/sprite.hpp"

namespace engine {

// Sprites, one per distinct path as written; they outlive every scene made from the build.
class sprite_store {
public:
    engine::sprite find(const std::string& path) const noexcept;  // held already, or nullptr
    engine::sprite add(std::unique_ptr<sprite_asset> asset);      // keeps it for the build's life
    std::size_t size() const noexcept { return assets_.size(); }
    std::size_t pixel_bytes() const noexcept { return pixel_bytes_; }  // RGBA bytes, decoded or to be

    // Decodes every sprite not decoded yet, but for larger copies (sprite_asset::on_demand) unless
    // `larger_too`. What draws calls this before its first frame; it may be called from several
    // threads. Throws load_error for a file whose pixels cannot be read.
    void decode_all(bool larger_too = false);

    // Decodes one sprite of this store, if it is not yet; from any thread. Whether its pixels
    // are there (false for a file whose pixels cannot be read: the caller draws without it).
    // Read a larger copy's pixels only after this returned true.
    bool decode(const sprite_asset& a);

private:
    // Decodes the sprites `wanted` picks, sharing them out among the threads that call it.
    void decode_where(const std::function<bool(const sprite_asset&)>& wanted);

    std::map<std::string, std::unique_ptr<sprite_asset>, std::less<>> assets_;
    std::size_t pixel_bytes_ = 0;
    std::mutex decoding_;
    std::condition_variable decoded_;
    std::set<const sprite_asset*> taken_;                            // being decoded now, by some caller
    std::map<std::string, std::exception_ptr, std::less<>> failed_;  // the files that would not decode
};

// What a build's sprites may take in all once decoded: a small PNG can decode to 256 MiB, and a
// scene may name it under many spellings, so without a total a hostile build could exhaust memory.
inline constexpr std::size_t max_sprite_pixel_bytes = std::size_t{512} << 20;

}  // namespace engine
