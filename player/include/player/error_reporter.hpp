// Tells the person running the show about the null-reference errors its components meet. While
// a show is watched: each distinct error once on stderr when it first happens, and, once it has
// stopped recurring for a while (or the show ends), how many times it repeated. For a headless
// run: one line per distinct error when the run ends, with how often and from which frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/scene.hpp"

namespace app {

class error_reporter {
public:
    enum class mode { as_they_happen, at_the_end };

    // Repeats are summed until an error has been absent for `quiet_frames` frames in a row.
    explicit error_reporter(std::FILE* out = stderr, std::int64_t quiet_frames = 600, mode m = mode::as_they_happen);
    ~error_reporter();  // reports what is still counted
    error_reporter(const error_reporter&) = delete;
    error_reporter& operator=(const error_reporter&) = delete;

    // Reads this frame's errors: constant time for each, whatever the number of distinct errors.
    void after_step(const engine::scene& s, std::int64_t frame);
    void finish();                                                     // reports every repeat not yet told
    std::size_t problems() const noexcept { return entries_.size(); }  // distinct errors met

private:
    // An error is told apart by object, component type and text.
    struct key {
        std::string_view object, type, text;
        friend bool operator==(const key&, const key&) = default;
    };
    struct key_hash {
        std::size_t operator()(const key& k) const noexcept;
    };
    struct entry {
        std::string object;
        std::string type;
        std::string text;
        std::int64_t first_frame = 0;
        std::int64_t last_frame = 0;
        std::int64_t frames = 1;   // frames it happened in
        std::int64_t repeats = 0;  // not yet reported
        bool summarised = false;   // a count was reported before
        // Entries with repeats to tell, least recently met first (an intrusive list).
        entry* older = nullptr;
        entry* newer = nullptr;
        bool listed = false;
    };
    void report_repeats(entry& e);
    void list_as_newest(entry& e) noexcept;
    void unlist(entry& e) noexcept;

    std::FILE* out_;
    std::int64_t quiet_frames_;
    mode mode_;
    std::deque<entry> entries_;                        // in the order first met; never moved
    std::unordered_map<key, entry*, key_hash> index_;  // keys view the entries' own strings
    entry* oldest_ = nullptr;
    entry* newest_ = nullptr;
};

}  // namespace app
