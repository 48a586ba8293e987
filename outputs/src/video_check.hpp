// Whether a video file ffmpeg reported as written is whole: its container read as far as its
// closing structure, so a file cut short (a full disk while ffmpeg wrote its index) is caught even
// when ffmpeg exits 0. Reads only the container's own framing, never the coded pictures.
#pragma once

#include <filesystem>
#include <string>

namespace render::detail {

enum class video_container { mp4, webm, ivf };

// Empty when `file` is a whole video of that container, else what is wrong, in words for a
// message: an MP4 whose top-level boxes run exactly to its end and include its index (`moov`)
// and its pictures (`mdat`); a WebM whose EBML header is followed by one segment of known size
// that ends where the file does; an IVF (a piece of a WebM) whose frames, after its header, run
// exactly to its end.
std::string video_file_problem(const std::filesystem::path& file, video_container kind);

}  // namespace render::detail
