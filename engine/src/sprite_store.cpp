// The build's sprites: held once per path as written, counted by their decoded size from the
// start, and decoded together the first time something is going to draw them.
#include "engine/sprite_store.hpp"

#include "engine/errors.hpp"

#include <cassert>
#include <exception>
#include <functional>
#include <limits>
#include <string>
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

bool sprite_store::decode(const sprite_asset& a) {
    decode_where([&](const sprite_asset& x) { return &x == &a; });
    const std::lock_guard lock(decoding_);
    return a.png.empty();
}

void sprite_store::decode_all(bool larger_too) {
    decode_where([&](const sprite_asset& a) { return larger_too || !a.on_demand; });
    // The first broken file by path, whichever thread met it. Each caller gets an error of its own,
    // its message copied under the lock, rather than one exception object (and its message) that
    // several threads hold at once.
    const std::lock_guard lock(decoding_);
    for (const auto& [path, error] : failed_) {
        const auto it = assets_.find(path);
        if (it == assets_.end() || (it->second->on_demand && !larger_too)) continue;
        try {
            std::rethrow_exception(error);
        } catch (const load_error& e) {
            throw load_error(std::string(e.what()));
        }
    }
}

void sprite_store::decode_where(const std::function<bool(const sprite_asset&)>& wanted) {
    std::unique_lock lock(decoding_);
    // Callers on several threads share out the sprites, each decoding the next one nobody has
    // taken, outside the lock; the first to finish its last waits for the others' last.
    for (auto it = assets_.begin(); it != assets_.end(); ++it) {
        sprite_asset& a = *it->second;
        if (a.png.empty() || !wanted(a) || !taken_.insert(&a).second) continue;
        failed_.erase(it->first);
        lock.unlock();
        std::exception_ptr error;
        std::unique_ptr<sprite_asset> decoded;
        try {
            // The size was held to the build's total when the file was checked.
            assert(a.decode && "an undecoded sprite comes with the decoder that checked it");
            decoded = a.decode(a.png, a.path, a.named_at, std::numeric_limits<std::size_t>::max());
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        taken_.erase(&a);
        if (error) {
            failed_.emplace(it->first, error);  // left undecoded: a later call tries again
        } else {
            a.rgba = std::move(decoded->rgba);
            std::string().swap(a.png);  // the file's bytes are not needed again
            a.named_at.clear();
        }
    }
    decoded_.notify_all();
    decoded_.wait(lock, [&] { return taken_.empty(); });
}

}  // namespace engine
