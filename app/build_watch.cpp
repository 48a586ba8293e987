// The files of a build and their modification stamps.
#include "build_watch.hpp"

#include <algorithm>
#include <system_error>

namespace app {

void build_watch::watch(const engine::build& b) {
    files_ = also_;
    files_.push_back(b.file);
    for (const engine::scene_desc& d : b.scenes) {
        files_.push_back(b.root / d.path);
        for (const engine::object_desc& o : d.objects)
            if (o.renderer && o.renderer->sprite) files_.push_back(b.root / o.renderer->sprite->path);
    }
    std::sort(files_.begin(), files_.end());
    // std::unique drops only neighbouring equals, hence the sort before it; a sprite shared by
    // several objects is then looked at once.
    files_.erase(std::unique(files_.begin(), files_.end()), files_.end());
    seen_ = look();
    last_ = seen_;
}

std::vector<build_watch::stamp> build_watch::look() const {
    std::vector<stamp> out;
    out.reserve(files_.size());
    for (const std::filesystem::path& f : files_) {
        std::error_code ec;
        stamp s;
        s.modified = std::filesystem::last_write_time(f, ec);
        s.exists = !ec;
        if (s.exists) s.size = std::filesystem::file_size(f, ec);
        // A failed file_size returns the largest value, so 0 is stored instead; two looks at the
        // same missing file then compare equal.
        if (ec) s.size = 0;
        out.push_back(s);
    }
    return out;
}

bool build_watch::settled_change() {
    std::vector<stamp> now = look();
    // With A in seen_, looks at B, C and C give false, false, true: the last equals last_ but not
    // seen_. A change undone before it settles reports nothing.
    const bool settled = now == last_ && now != seen_;
    last_ = std::move(now);
    if (settled) seen_ = last_;
    return settled;
}

}  // namespace app
