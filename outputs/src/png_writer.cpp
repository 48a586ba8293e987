// PNG output: single frames and numbered frame files, encoded by our own PNG writer over
// libdeflate (files/png_encoder.hpp), and the parser of numbered-file patterns.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "files/png_encoder.hpp"
#include "files/quote.hpp"
#include "files/temp_file.hpp"
#include "files/write_all.hpp"
#include "outputs/outputs.hpp"

namespace render {

namespace detail {

// The PNG file of an RGBA canvas (alpha left out), by `encoder`. Throws for another format.
std::span<const std::uint8_t> encode_png(const canvas_view& canvas, png_encoder& encoder);

// Writes `bytes` as the whole of `file`, under a temporary name renamed into place once written.
// Throws std::runtime_error naming the file.
void write_file(const std::filesystem::path& file, std::span<const std::uint8_t> bytes);

}  // namespace detail

std::string frame_pattern::file_for(std::int64_t number) const {
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, number);
    (void)ec;
    const std::string_view d(digits, static_cast<std::size_t>(end - digits));
    std::string out = prefix;
    if (static_cast<int>(d.size()) < width) out.append(static_cast<std::size_t>(width) - d.size(), '0');
    out += d;
    out += suffix;
    return out;
}

namespace {

// Only a text that asks for a frame number (`%d`, `%0Nd`) is a pattern; any other name is taken
// as written, `%` and `%%` included.
bool asks_for_frame_number(std::string_view text) {
    bool asks_for_number = false;
    for (std::size_t i = 0; i < text.size() && !asks_for_number; ++i) {
        if (text[i] != '%') continue;
        if (i + 1 < text.size() && text[i + 1] == '%') {
            ++i;
            continue;
        }
        // A printf-like integer conversion, well formed or not (`%5d`, `%-4d`, `%ld` are typos
        // for a frame number, and said to be so).
        std::size_t j = i + 1;
        while (j < text.size() && std::strchr("-+ #.0123456789lhjzt", text[j]) && text[j] != '\0') ++j;
        asks_for_number = j < text.size() && (text[j] == 'd' || text[j] == 'i' || text[j] == 'u');
    }
    return asks_for_number;
}

}  // namespace

pattern_parse parse_frame_pattern(std::string_view text) {
    const auto fail = [&](const std::string& why) {
        return pattern_parse{std::nullopt, {}, engine::path_in_quotes(std::string(text)) + ": " + why};
    };
    const std::size_t name_start = [&] {
        const auto slash = text.rfind('/');
        return slash == std::string_view::npos ? 0 : slash + 1;
    }();
    if (!asks_for_frame_number(text)) return pattern_parse{std::nullopt, std::string(text), {}};

    std::string before, after;
    std::optional<int> width;
    for (std::size_t i = 0; i < text.size(); ++i) {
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
            if (digits.empty() || digits.size() > 2) return fail("after %0 give the number of digits, 1 to 18");
            std::from_chars(digits.data(), digits.data() + digits.size(), w);
            if (w < 1 || w > 18) return fail("after %0 give the number of digits, 1 to 18");
        }
        if (j >= text.size() || text[j] != 'd') {
            const std::size_t shown = std::min(text.size(), j + 1) - i;
            return fail("unsupported conversion \"" + std::string(text.substr(i, shown)) +
                        "\" (use %d or %0Nd for the frame number, %% for a percent sign)");
        }
        if (width) return fail("more than one frame number conversion");
        if (i < name_start) return fail("the frame number must be in the file name, not the folder");
        width = w;
        i = j;
    }
    if (!width) return pattern_parse{std::nullopt, before, {}};
    return pattern_parse{frame_pattern{before, after, *width}, {}, {}};
}

namespace {

// The PNG encoder of the calling thread, kept for the next frame.
detail::png_encoder& this_threads_encoder() {
    thread_local detail::png_encoder encoder;
    return encoder;
}

}  // namespace

void frame_sink::add(const canvas_view& canvas, std::int64_t number) {
    if (!wants(number)) return;
    if (!own_) own_ = make_encoder();
    encoded_frame& f = frames_[0];
    f.number = number;
    own_->encode(canvas, f);
    if (two_pass()) own_->encode_after(has_previous_ ? &frames_[1] : nullptr, f);
    own_->finish();  // each frame a pass of its own
    write(f);
    std::swap(frames_[0], frames_[1]);
    has_previous_ = true;
}

void detail::write_file(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) {
    detail::temp_file out(file);
    if (const int err = engine::write_all(out.fd(), bytes.data(), bytes.size()))
        throw std::runtime_error("cannot write " + engine::path_in_quotes(file) + ": " + std::strerror(err));
    out.commit();
}

std::span<const std::uint8_t> detail::encode_png(const canvas_view& canvas, png_encoder& encoder) {
    if (canvas.format != pixel_format::rgba) throw std::runtime_error("cannot encode a PNG: canvas is not RGBA");
    return encoder.encode(canvas.pixels, canvas.width, canvas.height, canvas.stride);
}

void write_png(const std::filesystem::path& file, const canvas_view& canvas) {
    if (canvas.format != pixel_format::rgba)
        throw std::runtime_error("cannot write " + engine::path_in_quotes(file) + ": canvas is not RGBA");
    // The show is an opaque picture (what a window shows), so the canvas's alpha is left out.
    detail::write_file(file, detail::encode_png(canvas, this_threads_encoder()));
}

png_frames_writer::png_frames_writer(frame_pattern pattern)
    : pattern_(std::move(pattern)),
      created_(std::make_unique<detail::created_frames>(pattern_.prefix, pattern_.suffix, pattern_.width)) {
    // Made one level at a time so each folder this run makes is known, and goes if it fails.
    for (const std::filesystem::path& folder : detail::missing_folders(pattern_.prefix, pattern_.prefix + "%d")) {
        created_->made_folder(folder);  // first, so a signal just after the mkdir takes it back
        detail::make_folder(folder);
    }
}

png_frames_writer::~png_frames_writer() = default;

namespace {

// PNG frames are encoded whole on the worker; writing them is only the file.
class png_frame_encoder final : public frame_encoder {
public:
    void encode(const canvas_view& canvas, encoded_frame& out) override {
        const std::span<const std::uint8_t> file = detail::encode_png(canvas, png_);
        out.bytes.assign(file.begin(), file.end());
    }

private:
    detail::png_encoder png_;
};

}  // namespace

std::unique_ptr<frame_encoder> png_frames_writer::make_encoder() const { return std::make_unique<png_frame_encoder>(); }

void png_frames_writer::write(const encoded_frame& frame) {
    created_->written(frame.number);  // before it lands, so a signal during the rename takes it back too
    detail::write_file(pattern_.file_for(frame.number), frame.bytes);
    ++written_;
}

void png_frames_writer::finish() { created_->keep(); }

png_frame_writer::png_frame_writer(std::filesystem::path file, std::int64_t number)
    : file_(std::move(file)), frame_(number) {}

std::unique_ptr<frame_encoder> png_frame_writer::make_encoder() const { return std::make_unique<png_frame_encoder>(); }

void png_frame_writer::write(const encoded_frame& frame) {
    if (frame.number != frame_) return;
    detail::write_file(file_, frame.bytes);
    done_ = true;
}

void png_frame_writer::finish() {
    if (!done_)
        throw std::runtime_error("cannot write " + engine::path_in_quotes(file_) + ": frame " + std::to_string(frame_) +
                                 " was never drawn");
}

}  // namespace render
