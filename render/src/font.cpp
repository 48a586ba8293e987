// Font lookup through fontconfig (bold sans-serif, as the system's configuration resolves it) and
// the one SDL_ttf face the painter keeps open for button labels.
#include "font.hpp"

#include <cstdio>
#include <filesystem>

#include <fontconfig/fontconfig.h>

namespace render::detail {

// Asks fontconfig for its closest match to a bold sans-serif pattern, then checks that the match
// names a regular file. Each failure returns an empty string with the reason in `why`, which
// at_size prints.
std::string find_font_file(std::string& why) {
    if (!FcInit()) {
        why = "fontconfig could not be initialised";
        return {};
    }
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif:bold"));
    if (!pattern) {
        why = "fontconfig could not parse a font pattern";
        return {};
    }
    // FcFontMatch expects both substitutions to have been applied to the pattern first.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    std::string file;
    if (match) {
        // The path belongs to `match`, so it is copied into `file` before the pattern is
        // destroyed.
        FcChar8* path = nullptr;
        if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path)
            file = reinterpret_cast<const char*>(path);
        FcPatternDestroy(match);
    }
    std::error_code ec;
    if (file.empty()) {
        why = "fontconfig knows no sans-serif font (install fonts-dejavu-core)";
        return {};
    }
    if (!std::filesystem::is_regular_file(file, ec)) {
        why = "fontconfig names \"" + file + "\", which is not a readable file";
        return {};
    }
    return file;
}

// After painter's explicit close this second one finds a null font_ and does nothing.
label_font::~label_font() { close(); }

void label_font::close() noexcept {
    if (font_) TTF_CloseFont(font_);
    font_ = nullptr;
    looked = false;
}

TTF_Font* label_font::at_size(int pixels) {
    if (!looked) {
        // Set before the search, so a failure is also remembered and neither searched for nor
        // reported again until close().
        looked = true;
        std::string why;
        const std::string file = find_font_file(why);
        if (!file.empty()) {
            font_ = TTF_OpenFont(file.c_str(), pixels);
            if (!font_) why = "cannot open font \"" + file + "\": " + TTF_GetError();
            size_ = pixels;
        }
        if (!font_)
            std::fprintf(stderr, "lightshow: %s; buttons are drawn without labels\n", why.c_str());
    }
    if (!font_) return nullptr;
    // Opened at 18 and asked for 24, the face is resized; if that fails, size_ stays 18 and the
    // next call for 24 retries.
    if (pixels != size_ && TTF_SetFontSize(font_, pixels) == 0) size_ = pixels;
    return font_;
}

}  // namespace render::detail
