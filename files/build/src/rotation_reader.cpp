// Reading the rotation keys of build and scene files: a stay and the build's rotation.
#include "rotation_reader.hpp"

#include <set>

namespace engine {

namespace detail {

namespace {

// One stay key of a stay or a rotation, already known to be "cycles" or "seconds".
scene_stay stay_of(const json::reader& in, const std::string& key, const json::document& x, const std::string& at) {
    if (key == "cycles") {
        const std::int32_t n = in.int32(x, at);
        if (n < 1 || n > 1000000)
            in.fail(at, "expected a whole number of cycles from 1 to 1000000, got " + json::shown(x));
        // Whole numbers up to 1000000 fit a float exactly (it holds them up to 16777216), so the
        // cast loses nothing.
        return {scene_stay::unit::cycles, static_cast<float>(n)};
    }
    const float secs = in.number(x, at);
    // The range is written as a negated test so that NaN fails as well; 0 is refused and 1e7
    // itself is accepted.
    if (!(secs > 0.0f && secs <= 1e7f)) in.fail(at, "expected a number of seconds above 0, got " + json::shown(x));
    return {scene_stay::unit::seconds, secs};
}

}  // namespace

scene_stay read_stay(const json::reader& in, const json::document& v, const std::string& path) {
    const json::member_list& ms = in.members(v, path);
    // Keys are checked before their number, so a misspelt key is named in the message; {} and an
    // object with both keys get past this loop and fail on the count below.
    for (const auto& [key, x] : ms)
        if (key != "cycles" && key != "seconds") in.unknown_key(path, key, "cycles, seconds");
    if (ms.size() != 1) in.fail(path, "expected {\"cycles\": N} or {\"seconds\": S}, got " + json::shown(v));
    return stay_of(in, ms.front().first, ms.front().second, json::member_path(path, ms.front().first));
}

rotation_plan read_rotation(const json::reader& in, const json::document& v, const std::string& path,
                            std::size_t scene_count) {
    rotation_plan r;
    for (const auto& [key, x] : in.members(v, path)) {
        const std::string at = json::member_path(path, key);
        if (key == "cycles" || key == "seconds") {
            // r.stay doubles as the mark that a stay was seen, so whichever of the two keys comes
            // second is the one reported.
            if (r.stay) in.fail(at, "give the stay once, as cycles or as seconds");
            r.stay = stay_of(in, key, x, at);
        } else if (key == "order") {
            const auto& list = in.items(x, at);
            if (list.empty()) in.fail(at, "expected the build indices of the scenes to rotate through, got []");
            std::set<std::int32_t> seen;
            for (std::size_t i = 0; i < list.size(); ++i) {
                const std::string item = json::index_path(at, i);
                const std::int32_t n = in.int32(list[i], item);
                // The sign is tested first, so the cast never sees a negative number. In a build
                // of 3 scenes, 0 to 2 pass and 3 fails.
                if (n < 0 || static_cast<std::size_t>(n) >= scene_count)
                    in.fail(item, "no scene " + std::to_string(n) + " in the build (it has " +
                                      std::to_string(scene_count) + ")");
                // insert returns false in second when the index is already there, so [0, 2, 0]
                // fails at its third item. The order may leave scenes out, but it cannot repeat
                // one.
                if (!seen.insert(n).second) in.fail(item, "scene " + std::to_string(n) + " is in the order twice");
                r.order.push_back(n);
            }
        } else {
            in.unknown_key(path, key, "cycles, seconds, order");
        }
    }
    // Only the stay is required; without an "order" key r.order stays empty.
    if (!r.stay) in.fail(path, "expected how long each scene stays: \"cycles\" or \"seconds\"");
    return r;
}

}  // namespace detail
}  // namespace engine
