// PNG output: single frames and numbered frame files, through libpng's write API fed straight
// from the canvas rows, and the parser of numbered-file patterns.
#include <png.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "render/outputs.hpp"
#include "temp_file.hpp"

namespace render {

// Turns rendered canvases into PNG files and decides which output a file name asks for. A frame
// pattern is parsed into prefix, suffix and digit width, and file_for() joins them again around
// each frame number. Both writers go through write_png(), which has encode() fill a temporary file
// and renames it into place only after a complete write. One writer saves each frame it is given;
// the other saves a single chosen frame, and its finish() must follow the last add() to report a
// frame that never came.
std::optional<output_kind> output_kind_of(const std::filesystem::path& file) {
    std::string ext = file.extension().string();
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // bytes above 127 become where char is signed.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == ".png") return output_kind::png;
    if (ext == ".gif") return output_kind::gif;
    if (ext == ".mp4") return output_kind::mp4;
    if (ext == ".webm") return output_kind::webm;
    return std::nullopt;
}

std::string frame_pattern::file_for(std::int64_t number) const {
    // The longest 64-bit value takes 20 characters with its sign, so the conversion cannot run out
    // of room.
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, number);
    (void)ec;
    const std::string_view d(digits, static_cast<std::size_t>(end - digits));
    std::string out = prefix;
    // Width is a minimum: with width 4, 37 becomes 0037 while 12345 keeps its five digits. Width
    // 0, from a plain %d, adds nothing.
    if (static_cast<int>(d.size()) < width) out.append(static_cast<std::size_t>(width) - d.size(), '0');
    out += d;
    out += suffix;
    return out;
}

// Splits the text around its one conversion: "out/f%04d.png" gives prefix "out/f", width 4 and
// suffix ".png".
pattern_parse parse_frame_pattern(std::string_view text) {
    const auto fail = [&](const std::string& why) {
        return pattern_parse{std::nullopt, {}, "\"" + std::string(text) + "\": " + why};
    };
    const std::size_t name_start = [&] {
        const auto slash = text.rfind('/');
        return slash == std::string_view::npos ? 0 : slash + 1;
    }();
    std::string before, after;
    std::optional<int> width;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An engaged width, even 0, means the conversion has been passed, so later text belongs to
        // the suffix.
        std::string& out = width ? after : before;
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        // %d or %0Nd
        std::size_t j = i + 1;
        int w = 0;
        if (j < text.size() && text[j] == '0') {
            ++j;
            const std::size_t digits_start = j;
            while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
            const std::string_view digits = text.substr(digits_start, j - digits_start);
            // Rejects "%0d", and the two-digit cap keeps the value within int before it is
            // range-checked.
            if (digits.empty() || digits.size() > 2) return fail("after %0 give the number of digits, 1 to 18");
            std::from_chars(digits.data(), digits.data() + digits.size(), w);
            if (w < 1 || w > 18) return fail("after %0 give the number of digits, 1 to 18");
        }
        if (j >= text.size() || text[j] != 'd') {
            // Quotes up to and including the offending character without passing the end: "%05x"
            // is shown whole, a lone final "%" as itself.
            const std::size_t shown = std::min(text.size(), j + 1) - i;
            return fail("unsupported conversion \"" + std::string(text.substr(i, shown)) +
                        "\" (use %d or %0Nd for the frame number, %% for a percent sign)");
        }
        if (width) return fail("more than one frame number conversion");
        if (i < name_start) return fail("the frame number must be in the file name, not the folder");
        width = w;
        i = j;
    }
    // No conversion is not an error: the text comes back as a plain file name, with each %%
    // already reduced to %.
    if (!width) return pattern_parse{std::nullopt, before, {}};
    return pattern_parse{frame_pattern{before, after, *width}, {}, {}};
}

namespace {

// libpng reports errors by calling this and never returning: it keeps the message and jumps back
// to the setjmp in encode().
[[noreturn]] void on_png_error(png_structp png, png_const_charp message) {
    // This is the caller's string that encode() registered when it created the write struct.
    auto* out = static_cast<std::string*>(png_get_error_ptr(png));
    *out = message ? message : "libpng error";
    png_longjmp(png, 1);
}
void on_png_warning(png_structp, png_const_charp) {}

// Encodes the canvas rows straight from its pixels, libpng dropping each pixel's fourth byte.
// Holds nothing with a destructor across the setjmp. Returns false with `message` set on error.
bool encode(FILE* f, const SDL_Surface& canvas, std::string& message) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &message, on_png_error, on_png_warning);
    if (!png) {
        message = "out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        message = "out of memory";
        return false;
    }
    // Errors raised by the calls below land here. Neither pointer changes after this point, so
    // both still hold valid values for the cleanup after a jump.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(canvas.w), static_cast<png_uint_32>(canvas.h), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Frame sequences are written by the hundred: a quicker zlib level costs a few per cent in size.
    png_set_compression_level(png, 3);
    // One cheap filter instead of libpng's trial of all five per row: half the time, files as small.
    png_set_filter(png, 0, PNG_FILTER_SUB);
    png_write_info(png, info);
    // Must follow png_write_info, which sets the channel count from the RGB header; this then
    // raises the input to four bytes a pixel.
    png_set_filler(png, 0, PNG_FILLER_AFTER);
    const auto* pixels = static_cast<const std::uint8_t*>(canvas.pixels);
    // Steps by pitch, since rows may carry padding beyond their pixels, and widens first so the
    // offset cannot overflow int.
    for (int y = 0; y < canvas.h; ++y)
        png_write_row(png, pixels + static_cast<std::ptrdiff_t>(y) * canvas.pitch);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

void write_png(const std::filesystem::path& file, const SDL_Surface& canvas) {
    // Checked before the temporary file exists, because encode() takes the first three bytes of
    // each pixel as red, green and blue.
    if (canvas.format->format != SDL_PIXELFORMAT_RGBA32)
        throw std::runtime_error("cannot write " + detail::quoted(file) + ": canvas is not RGBA32");

    detail::temp_file out(file);
    FILE* f = ::fdopen(out.fd(), "wb");
    if (!f) throw std::runtime_error("cannot write " + detail::quoted(file) + ": " + std::strerror(errno));
    // Ownership moves only once fdopen has succeeded: before that the temp_file closes the
    // descriptor, afterwards fclose does.
    out.release_fd();

    // The show is an opaque picture (what a window shows), so the canvas's alpha is left out.
    std::string message;
    const bool ok = encode(f, canvas, message);
    const bool flushed = std::fflush(f) == 0;
    // Saved before fclose, which may overwrite errno.
    const int saved_errno = errno;
    const bool closed = std::fclose(f) == 0;
    // Errors are thrown only after the stream is closed; the uncommitted temp_file then deletes
    // its file during unwinding.
    if (!ok) throw std::runtime_error("cannot write " + detail::quoted(file) + ": " + message);
    if (!flushed || !closed)
        throw std::runtime_error("cannot write " + detail::quoted(file) + ": " + std::strerror(saved_errno));
    out.commit();
}

png_frames_writer::png_frames_writer(frame_pattern pattern) : pattern_(std::move(pattern)) {
    // The parser keeps the number out of the folder part, so one folder serves every frame. An
    // existing folder is no error.
    const std::filesystem::path folder = std::filesystem::path(pattern_.prefix).parent_path();
    if (!folder.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) throw std::runtime_error("cannot create folder " + detail::quoted(folder) + ": " + ec.message());
    }
}

void png_frames_writer::add(const SDL_Surface& canvas, std::int64_t show_frame) {
    write_png(pattern_.file_for(show_frame), canvas);
    // Reached only when the write succeeded, since write_png throws on failure.
    ++written_;
}

png_frame_writer::png_frame_writer(std::filesystem::path file, std::int64_t show_frame)
    : file_(std::move(file)), frame_(show_frame) {}

void png_frame_writer::add(const SDL_Surface& canvas, std::int64_t show_frame) {
    if (show_frame != frame_) return;
    write_png(file_, canvas);
    done_ = true;
}

void png_frame_writer::finish() {
    if (!done_) throw std::runtime_error("cannot write " + detail::quoted(file_) + ": frame " +
                                         std::to_string(frame_) + " was never drawn");
}

}  // namespace render
