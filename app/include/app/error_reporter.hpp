// Tells the person watching an interactive show about the null-reference errors its components
// meet: each distinct error once on stderr when it first happens, and, once it has stopped
// recurring for a while (or the show ends), how many times it repeated.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/scene.hpp"

namespace app {

class error_reporter {
public:
    // Repeats are summed until an error has been absent for `quiet_frames` frames in a row.
    explicit error_reporter(std::FILE* out = stderr, std::int64_t quiet_frames = 600);
    ~error_reporter();                                      // reports what is still counted
    error_reporter(const error_reporter&) = delete;
    error_reporter& operator=(const error_reporter&) = delete;

    void after_step(const engine::scene& s, std::int64_t frame);  // reads this frame's errors
    void finish();                                          // reports every repeat not yet told

private:
    struct entry {
        std::string object;
        std::string type;
        std::string text;
        std::int64_t last_frame = 0;
        std::int64_t repeats = 0;                           // not yet reported
        bool summarised = false;                            // a count was reported before
    };
    void report_repeats(entry& e);

    std::FILE* out_;
    std::int64_t quiet_frames_;
    std::vector<entry> entries_;
};

}  // namespace app
