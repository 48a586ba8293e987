// The font that button labels are set in: a sans-serif face from the system's fonts, found
// through fontconfig when the first label is drawn, and opened once at whatever size is asked.
#pragma once

#include <string>

#include <SDL_ttf.h>

namespace render::detail {

class label_font {
public:
    label_font() = default;
    ~label_font();
    label_font(const label_font&) = delete;
    label_font& operator=(const label_font&) = delete;

    // The face at `pixels` high, or nullptr when no font could be found or opened (said once on
    // stderr; labels are then left out and the show goes on).
    TTF_Font* at_size(int pixels);
    void close() noexcept;                   // before TTF_Quit; a later at_size looks again

private:
    bool looked = false;
    TTF_Font* font_ = nullptr;
    int size_ = 0;
};

// The file of the best sans-serif face fontconfig knows, or empty with `why` saying what failed.
std::string find_font_file(std::string& why);

}  // namespace render::detail
