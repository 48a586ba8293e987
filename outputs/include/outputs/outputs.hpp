// The file outputs of a headless render: single PNGs, numbered PNG frames, an animated GIF and a
// video through the ffmpeg program. Each takes the painter's RGBA canvas frame by frame (encoded
// on any thread, written in order) and writes under a temporary name, renamed into place only
// when complete.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/atomic_file.hpp"
#include "picture/canvas.hpp"

namespace render {

// What an output path asks for, by its extension (case-insensitive; the table of formats is
// outputs/formats.hpp): a picture format, or an LED sequence (the lights' pixels).
enum class output_kind { png, gif, mp4, webm, fseq };
std::optional<output_kind> output_kind_of(const std::filesystem::path& file);  // nullopt: unknown

// A numbered-file pattern such as `frames/f%04d.png`: the text around one `%d` or `%0Nd`.
struct frame_pattern {
    std::string prefix;                               // before the number, `%%` already undone
    std::string suffix;                               // after it
    int width = 0;                                    // zero-padded to this many digits (0: none)
    std::string file_for(std::int64_t number) const;  // the file name of frame `number`
};

// The result of reading an --out text: a pattern, a plain file name, or why it is neither.
struct pattern_parse {
    std::optional<frame_pattern> pattern;  // set when the text holds one conversion
    std::string plain;                     // the file name when it holds none
    std::string error;                     // set when the text is malformed
};
// A text that asks for a frame number (`%d`, `%0Nd`) is a pattern: exactly one `%d` or `%0Nd`
// (N from 1 to 18), only in the file name, `%%` for a literal percent sign, any other `%` an
// error, so user text never acts as a format string. Any other text is a plain name as written.
pattern_parse parse_frame_pattern(std::string_view text);

// Checks before any frame is made that the --out text can be written: its folder exists and takes
// a new file (for numbered frames, the nearest existing folder can take the missing ones), and
// it is none of the inputs. Throws std::runtime_error naming the path and the system's reason.
// `numbered`: the text may be a numbered-frame pattern (render's .png); else it is a plain name.
void check_output(const std::string& out, bool numbered);

// Writes `canvas` (RGBA) to `file` as an RGB PNG: the show is an opaque
// picture, so the canvas's alpha is left out. Throws std::runtime_error naming the file.
void write_png(const std::filesystem::path& file, const canvas_view& canvas);

// One frame on its way into a file: encoded on any thread, then written by its sink in order.
struct encoded_frame {
    std::int64_t number = 0;           // the frame's number (a PNG frame's name)
    std::vector<std::uint8_t> pixels;  // a first pass's result for the second pass
    std::vector<std::uint8_t> bytes;   // what the sink writes for this frame
};

// The half of a sink that may run on any thread: one encoder per thread, never shared. Its
// results depend only on the frames given, never on which encoder made them.
class frame_encoder {
public:
    virtual ~frame_encoder() = default;
    virtual void encode(const canvas_view& canvas, encoded_frame& out) = 0;  // the first pass
    // The second pass of a two-pass sink, once the frame before has had its first (nullptr for
    // the file's first frame). Reads `previous`, never changes it.
    virtual void encode_after(const encoded_frame* /*previous*/, encoded_frame& /*out*/) {}
    // After the last frame of a pass, on the thread that writes: hands whatever the encoder
    // gathered across its frames to its sink.
    virtual void finish() {}
};

// Takes the frames of a file, in order, and completes the file on finish(). Encoding is split
// from writing so that several threads can encode while one writes (export_pipeline.hpp).
class frame_sink {
public:
    virtual ~frame_sink() = default;
    virtual bool wants(std::int64_t /*number*/) const { return true; }  // else need not be drawn
    virtual std::unique_ptr<frame_encoder> make_encoder() const = 0;
    virtual bool two_pass() const noexcept { return false; }  // encode_after() is used
    virtual void write(const encoded_frame& frame) = 0;       // in order, on one thread
    virtual void finish() = 0;                                // without it nothing is left behind

    // Encodes and writes one frame here and now: the whole sink on the caller's thread.
    void add(const canvas_view& canvas, std::int64_t number);

private:
    std::unique_ptr<frame_encoder> own_;
    encoded_frame frames_[2];  // this frame and the one before
    bool has_previous_ = false;
};

namespace detail {
class created_frames;
}

// One PNG file per frame, named by the pattern with the frame's number. Unless finished,
// the frames it wrote and the folders it made go again when it does (a failed or cancelled run).
class png_frames_writer final : public frame_sink {
public:
    explicit png_frames_writer(frame_pattern pattern);  // creates the pattern's folder if missing
    ~png_frames_writer() override;
    std::unique_ptr<frame_encoder> make_encoder() const override;
    void write(const encoded_frame& frame) override;
    void finish() override;
    std::int64_t files_written() const noexcept { return written_; }

private:
    frame_pattern pattern_;
    std::int64_t written_ = 0;
    std::unique_ptr<detail::created_frames> created_;
};

// One PNG of a single chosen frame.
class png_frame_writer final : public frame_sink {
public:
    png_frame_writer(std::filesystem::path file, std::int64_t number);
    bool wants(std::int64_t number) const override { return number == frame_; }
    std::unique_ptr<frame_encoder> make_encoder() const override;
    void write(const encoded_frame& frame) override;
    void finish() override;  // throws if the frame never came

private:
    std::filesystem::path file_;
    std::int64_t frame_;
    bool done_ = false;
};

// A GIF palette: up to 256 colours, R, G, B each.
struct gif_palette {
    std::array<std::array<std::uint8_t, 3>, 256> colors{};
    int size = 0;
};

// Collects the colours of sample frames and picks a palette for them (median cut, then a few
// rounds of k-means), so one global palette serves the whole animation.
class palette_builder {
    struct bin {
        std::uint64_t count = 0, r = 0, g = 0, b = 0;
    };

public:
    palette_builder();
    void add(const canvas_view& canvas);  // counts every pixel's colour
    // At most max_colors (1..256) entries. The k-means rounds share out the colours among
    // `threads` threads; the palette is the same for any number.
    gif_palette build(int max_colors, int threads = 1) const;

    // Colours counted apart from the builder (by one thread, say) and added in at once. The
    // counts are sums of whole numbers, so the palette is the same however the pixels were split.
    class tally {
    public:
        tally();
        void add(const canvas_view& canvas);
        void add_to(palette_builder& into);  // and starts again from nothing

    private:
        struct small_bin {
            std::uint32_t count = 0, r = 0, g = 0, b = 0;  // of the two low bits the bin leaves open
        };
        void fold_into(std::vector<bin>& full);
        void spill();
        std::vector<small_bin> bins_;
        std::uint64_t pixels_ = 0;  // counted in bins_
        std::vector<bin> spilt_;    // past what 32 bits hold safely, counted here instead
    };

private:
    std::vector<bin> bins_;  // 6 bits a channel
};

// A GIF's frame delays. They are whole centiseconds, so frame k's delay is the difference of its
// end and start times, (k + 1) / fps and k / fps, rounded down to centiseconds: 3, 3, 4 at 30
// frames a second, and the file lasts exactly its frames' time. Browsers slow down delays under
// 2 cs, so a GIF takes at most 50 frames a second.
class gif_timing {
public:
    static constexpr int max_fps = 50;
    gif_timing(int fps, std::int64_t frames);                 // fps from 1 to max_fps
    std::int64_t frames() const noexcept { return frames_; }  // GIF frames in the file
    int delay_cs(std::int64_t gif_frame) const noexcept;      // shown for this long
    std::int64_t total_cs() const noexcept;                   // sum of all delays

private:
    int fps_;
    std::int64_t frames_;
};

struct gif_options {
    int fps = 30;             // the file's frames per second
    std::int64_t frames = 0;  // frames the file will hold
    gif_palette palette;      // from palette_builder
};

// Feeds sample frames to a palette_builder: each encoder (on any thread) counts the frames it is
// given apart, and adds its counts to the builder when its pass ends.
class palette_sampler final : public frame_sink {
public:
    explicit palette_sampler(palette_builder& into) : into_(into) {}
    std::unique_ptr<frame_encoder> make_encoder() const override;
    void write(const encoded_frame&) override {}
    void finish() override {}

private:
    palette_builder& into_;
};

// An animated GIF that loops forever. Frames are streamed out as they come: each one after the
// first holds only the rectangle that changed, unchanged pixels transparent. A colour between two
// palette entries is shown as a fixed ordered-dither pattern of both (flat where it is an entry),
// the same at the same pixel in every frame, so gradients do not band and the loop does not flicker.
class gif_writer final : public frame_sink {
public:
    gif_writer(std::filesystem::path file, int width, int height, gif_options options);
    ~gif_writer() override;
    std::unique_ptr<frame_encoder> make_encoder() const override;
    bool two_pass() const noexcept override { return true; }
    void write(const encoded_frame& frame) override;
    void finish() override;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

// Which part of a video a writer makes: the whole file from one encoder; or, for a long WebM
// encoded in pieces side by side (outputs/video_pieces.hpp), one piece as a bare VP9 stream in an
// IVF file, or the video joined from the finished pieces without encoding them again.
enum class video_part { whole, piece, join };

struct video_options {
    output_kind kind = output_kind::mp4;  // mp4 (H.264) or webm (VP9)
    int fps = 60;
    int width = 0;  // both even
    int height = 0;
    std::string program = "ffmpeg";  // looked up on PATH
    video_part part = video_part::whole;
    std::filesystem::path stream;  // join: the IVF stream of the pieces joined
    std::filesystem::path shown;   // the file messages name, when not the one written (a piece's video)
};

// A video written by the ffmpeg program, started without a shell, fed raw yuv420p frames (BT.709,
// limited range, converted by the encoders) on its standard input (a join is fed nothing). Throws std::runtime_error when
// ffmpeg is missing or fails.
class video_writer final : public frame_sink {
public:
    video_writer(std::filesystem::path file, video_options options);
    ~video_writer() override;
    std::unique_ptr<frame_encoder> make_encoder() const override;
    void write(const encoded_frame& frame) override;
    void finish() override;

private:
    struct impl;
    std::unique_ptr<impl> impl_;
};

}  // namespace render
