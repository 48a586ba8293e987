// The ffmpeg command for a video and the checks of its outcome, the same on every system so that
// the same frames make the same file everywhere.
#include "video_command.hpp"

#include <initializer_list>
#include <stdexcept>

#include "files/quote.hpp"
#include "files/yuv.hpp"
#include "video_check.hpp"

namespace render::detail {
namespace {

// The encoders' thread count: fixed, so a video's bytes follow from its frames alone. Eight keeps
// an eight-core machine busy (bench/check) and costs little on fewer cores. A piece of a WebM
// encoded side by side with others takes two: VP9 splits a 540-pixel-wide frame into two tile
// columns, and the pieces, not the threads, fill the cores.
constexpr const char* encoder_threads = "8";
constexpr const char* piece_threads = "2";

// Tagged as BT.709 in limited range, the encoders' conversion, so players show the colours drawn.
constexpr std::initializer_list<const char*> colour_tags = {"-colorspace", "bt709", "-color_primaries", "bt709",
                                                            "-color_trc",  "bt709", "-color_range",     "tv"};

// No random track and segment ids or muxer version in the file: the same frames always make
// the same bytes.
constexpr std::initializer_list<const char*> fixed_bytes = {"-fflags", "+bitexact"};

// The pieces' VP9 stream, joined in an IVF file, copied into a WebM without encoding it again:
// its time stamps count frames, so the WebM's are those one encoder would have given.
std::vector<std::string> join_arguments(const video_options& o, const std::string& output) {
    std::vector<std::string> args = {
        "-hide_banner", "-nostats", "-nostdin", "-loglevel", "error", "-f", "ivf", "-i", "file:" + o.stream.string(),
        "-c",           "copy",     "-an"};
    args.insert(args.end(), colour_tags.begin(), colour_tags.end());
    args.insert(args.end(), {"-f", "webm"});
    args.insert(args.end(), fixed_bytes.begin(), fixed_bytes.end());
    args.insert(args.end(), {"-y", output});
    return args;
}

}  // namespace

void check_video_options(const video_options& o, const std::string& where) {
    if (o.kind != output_kind::mp4 && o.kind != output_kind::webm)
        throw std::runtime_error(where + ": video is .mp4 or .webm");
    if (o.width < 2 || o.height < 2 || o.width % 2 || o.height % 2)
        throw std::runtime_error(where + ": video needs an even width and height, got " + std::to_string(o.width) +
                                 "x" + std::to_string(o.height));
    if (o.fps < 1) throw std::runtime_error(where + ": the frame rate must be 1 or more");
    if (o.part != video_part::whole && o.kind != output_kind::webm)
        throw std::runtime_error(where + ": only a WebM is encoded in pieces");
    if (o.part == video_part::join && o.stream.empty()) throw std::runtime_error(where + ": no pieces to join");
}

std::vector<std::string> ffmpeg_arguments(const video_options& o, const std::string& output) {
    if (o.part == video_part::join) return join_arguments(o, output);
    const std::string size = std::to_string(o.width) + "x" + std::to_string(o.height);
    const std::string rate = std::to_string(o.fps);
    std::vector<std::string> args = {"-hide_banner", "-nostats", "-loglevel", "error",  "-f",
                                     "rawvideo",     "-pix_fmt", "yuv420p",   "-s",     size,
                                     "-r",           rate,       "-i",        "pipe:0", "-an"};
    args.insert(args.end(), colour_tags.begin(), colour_tags.end());
    // The encoders' output depends on their own thread count, and left to themselves they take it
    // from the cores they can see: a fixed count gives the same bytes on every machine, for every
    // --jobs and under any CPU affinity, and still uses up to that many cores.
    if (o.kind == output_kind::mp4)
        args.insert(args.end(), {"-c:v", "libx264", "-preset", "medium", "-crf", "20", "-threads", encoder_threads,
                                 "-pix_fmt", "yuv420p", "-movflags", "+faststart", "-f", "mp4"});
    else
        args.insert(args.end(), {"-c:v", "libvpx-vp9", "-crf", "32", "-b:v", "0", "-row-mt", "1", "-threads",
                                 o.part == video_part::piece ? piece_threads : encoder_threads, "-pix_fmt", "yuv420p",
                                 "-f", o.part == video_part::piece ? "ivf" : "webm"});
    args.insert(args.end(), fixed_bytes.begin(), fixed_bytes.end());
    args.insert(args.end(), {"-y", output});
    return args;
}

void commit_video(temp_file& file, const video_options& o) {
    const bool mp4 = o.kind == output_kind::mp4, piece = o.part == video_part::piece;
    const std::string problem = video_file_problem(file.path(), piece ? video_container::ivf
                                                                : mp4 ? video_container::mp4
                                                                      : video_container::webm);
    if (!problem.empty())
        throw std::runtime_error(cannot_write(o, file.destination()) + ": " + o.program +
                                 " finished but what it wrote is not a whole " +
                                 (piece ? "IVF piece of a WebM"
                                  : mp4 ? "MP4"
                                        : "WebM") +
                                 " video: " + problem);
    file.commit();
}

namespace {

class yuv_encoder final : public frame_encoder {
public:
    yuv_encoder(int width, int height) : width_(width), height_(height) {}
    void encode(const canvas_view& canvas, encoded_frame& out) override {
        if (canvas.width != width_ || canvas.height != height_ || canvas.format != pixel_format::rgba)
            throw std::runtime_error("frame is not a " + std::to_string(width_) + "x" + std::to_string(height_) +
                                     " RGBA canvas");
        out.bytes.resize(yuv420_size(width_, height_));
        rgba_to_yuv420(canvas.pixels, width_, height_, canvas.stride, out.bytes.data());
    }

private:
    int width_, height_;
};

}  // namespace

std::unique_ptr<frame_encoder> make_yuv_encoder(int width, int height) {
    return std::make_unique<yuv_encoder>(width, height);
}

std::string cannot_write(const video_options& o, const std::filesystem::path& destination) {
    return "cannot write " + engine::path_in_quotes(o.shown.empty() ? destination : o.shown);
}

std::string first_line_of(std::string_view all) {
    while (!all.empty()) {
        const std::size_t end = all.find('\n');
        std::string_view line = all.substr(0, end);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        if (!line.empty()) return engine::escaped(line, 300);
        if (end == std::string_view::npos) break;
        all.remove_prefix(end + 1);
    }
    return {};
}

}  // namespace render::detail
