// The ffmpeg command for a video and the checks of its outcome, the same on every system so that
// the same frames make the same file everywhere.
#include "video_command.hpp"

#include <stdexcept>

#include "files/quote.hpp"
#include "video_check.hpp"

namespace render::detail {
namespace {

// The encoders' thread count: fixed, so a video's bytes follow from its frames alone. Eight keeps
// an eight-core machine busy (bench/check) and costs little on fewer cores.
constexpr const char* encoder_threads = "8";

}  // namespace

void check_video_options(const video_options& o, const std::string& where) {
    if (o.kind != output_kind::mp4 && o.kind != output_kind::webm)
        throw std::runtime_error(where + ": video is .mp4 or .webm");
    if (o.width < 2 || o.height < 2 || o.width % 2 || o.height % 2)
        throw std::runtime_error(where + ": video needs an even width and height, got " + std::to_string(o.width) +
                                 "x" + std::to_string(o.height));
    if (o.fps < 1) throw std::runtime_error(where + ": the frame rate must be 1 or more");
}

std::vector<std::string> ffmpeg_arguments(const video_options& o, const std::string& output) {
    const std::string size = std::to_string(o.width) + "x" + std::to_string(o.height);
    const std::string rate = std::to_string(o.fps);
    std::vector<std::string> args = {"-hide_banner", "-nostats", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt",
                                     "yuv420p", "-s", size, "-r", rate, "-i", "pipe:0", "-an",
                                     // Converted by the encoders as BT.709 in limited range, and
                                     // tagged so, so players show the colours drawn.
                                     "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709",
                                     "-color_range", "tv"};
    // The encoders' output depends on their own thread count, and left to themselves they take it
    // from the cores they can see: a fixed count gives the same bytes on every machine, for every
    // --jobs and under any CPU affinity, and still uses up to that many cores.
    if (o.kind == output_kind::mp4)
        args.insert(args.end(), {"-c:v", "libx264", "-preset", "medium", "-crf", "20", "-threads", encoder_threads,
                                 "-pix_fmt", "yuv420p", "-movflags", "+faststart", "-f", "mp4"});
    else
        args.insert(args.end(), {"-c:v", "libvpx-vp9", "-crf", "32", "-b:v", "0", "-row-mt", "1", "-threads",
                                 encoder_threads, "-pix_fmt", "yuv420p", "-f", "webm"});
    // No random track and segment ids or muxer version in the file: the same frames always make
    // the same bytes.
    args.insert(args.end(), {"-fflags", "+bitexact", "-y", output});
    return args;
}

std::string check_video(const std::filesystem::path& file, const video_options& o) {
    const bool mp4 = o.kind == output_kind::mp4;
    const std::string problem = video_file_problem(file, mp4 ? video_container::mp4 : video_container::webm);
    if (problem.empty()) return {};
    return o.program + " finished but what it wrote is not a whole " + (mp4 ? "MP4" : "WebM") + " video: " + problem;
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
