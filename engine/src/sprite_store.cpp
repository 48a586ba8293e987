// The build's sprites: held once per path as written, counted by their decoded size from the
// start, and decoded together the first time something is going to draw them.
#include "engine/sprite_store.hpp"

#include <limits>
#include <utility>

namespace engine {

engine::sprite sprite_store::find(const std::string& path) const noexcept {
    const auto it = assets_.find(path);
    return it == assets_.end() ? nullptr : it->second.get();
}

engine::sprite sprite_store::add(std::unique_ptr<sprite_asset> asset) {
    // A path already held keeps its first asset, so handles given out stay valid.
    auto [it, added] = assets_.try_emplace(asset->path, std::move(asset));
    if (added) {
        const sprite_asset& a = *it->second;
        pixel_bytes_ += a.png.empty()
                            ? a.rgba.size()
                            : std::size_t{4} * static_cast<std::size_t>(a.width) * static_cast<std::size_t>(a.height);
    }
    return it->second.get();
}

void sprite_store::decode_all() {
    const std::lock_guard<std::mutex> lock(decoding_);
    for (auto& [path, asset] : assets_) {
        if (asset->png.empty()) continue;
        // The size was held to the build's total when the file was checked.
        std::unique_ptr<sprite_asset> decoded =
            decode_png(asset->png, asset->path, asset->named_at, std::numeric_limits<std::size_t>::max());
        asset->rgba = std::move(decoded->rgba);
        std::string().swap(asset->png);  // the file's bytes are not needed again
        asset->named_at.clear();
    }
}

}  // namespace engine
