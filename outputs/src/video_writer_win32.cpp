// Video on Windows: not yet. The Windows build writes pictures (PNG, numbered PNG frames, GIF,
// the timeline); a video is refused before the first frame, with a way to make one.
#include <stdexcept>

#include "files/quote.hpp"
#include "outputs/outputs.hpp"

namespace render {

struct video_writer::impl {};

video_writer::video_writer(std::filesystem::path file, video_options) {
    throw std::runtime_error("cannot write " + engine::path_in_quotes(file) +
                             ": video is not in the Windows build; render numbered PNG frames "
                             "(--out frames/f%04d.png) and join them with ffmpeg");
}

video_writer::~video_writer() = default;

std::unique_ptr<frame_encoder> video_writer::make_encoder() const { return nullptr; }

void video_writer::write(const encoded_frame&) {}

void video_writer::finish() {}

}  // namespace render
