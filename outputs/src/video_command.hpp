// What the video writers on every system share: the ffmpeg command for a video, the check of what
// it left, and the first line of what it said. The writers differ only in how they start it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "files/temp_file.hpp"
#include "outputs/outputs.hpp"

namespace render::detail {

// Throws std::runtime_error (naming `where`) for options no video can have: a kind other than
// .mp4 or .webm, an odd or tiny size, a frame rate under 1.
void check_video_options(const video_options& o, const std::string& where);

// ffmpeg's arguments after the program's name: raw yuv420p frames on its standard input, the
// encoder and its settings, and `output` (already in ffmpeg's `file:` form) as the last one.
std::vector<std::string> ffmpeg_arguments(const video_options& o, const std::string& output);

// Puts the video ffmpeg has written (and exited 0 for) in place: it must still be a whole video of
// its kind, closed as its container closes, else std::runtime_error says what is wrong with it.
void commit_video(temp_file& file, const video_options& o);

// Each frame converted to yuv420p on the worker, so the writer only passes the bytes to ffmpeg.
std::unique_ptr<frame_encoder> make_yuv_encoder(int width, int height);

// "cannot write <file>", the start of every message about the video: the file the user asked
// for, also when the writer makes a piece of it.
std::string cannot_write(const video_options& o, const std::filesystem::path& destination);

// The first non-blank line of `said`, its control bytes shown escaped; empty when there is none.
// At `-loglevel error` anything ffmpeg says is an error.
std::string first_line_of(std::string_view said);

}  // namespace render::detail
