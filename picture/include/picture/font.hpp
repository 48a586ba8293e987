// The font that button labels and the timeline's text are set in: a TrueType file shipped with
// the program (assets/fonts/), read and rasterised by our own code over stb_truetype, so every
// target, the web page included, sets the same text with the same pixels.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace render::detail {

// Text as coverage: one byte a pixel (0 clear, 255 fully inked), rows packed.
struct text_mask {
    int width = 0;
    int height = 0;  // the face's ascent to descent at that size
    std::vector<std::uint8_t> coverage;
    std::uint8_t at(int x, int y) const { return coverage[static_cast<std::size_t>(y) * width + x]; }
};

class label_font {
public:
    // The face in `file`, read when first needed.
    explicit label_font(std::filesystem::path file);
    ~label_font();
    label_font(const label_font&) = delete;
    label_font& operator=(const label_font&) = delete;

    // Whether the face can be used; the first call reads the file, and when it cannot be used
    // says so once on stderr (labels are then left out and the show goes on).
    bool ready();

    // The advance width of UTF-8 `text` set `pixels` high (the em size), in whole pixels.
    int text_width(std::string_view text, int pixels);

    // `text` set `pixels` high: text_width() wide, ascent to descent high, the baseline at the
    // ascent. Empty when the face is not ready. Bytes that are not UTF-8 show as U+FFFD.
    text_mask draw(std::string_view text, int pixels);

private:
    struct face;
    std::filesystem::path file_;
    bool looked_ = false;
    std::unique_ptr<face> face_;
};

// The shipped label face: assets/fonts/ beside the shipped build.
std::filesystem::path default_font_file();

}  // namespace render::detail
