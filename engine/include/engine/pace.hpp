// The show's pace: it steps 60 times a second of show time, on any screen and in any file. Every
// front end and file format that maps time onto steps (frame timing, sequence files, the web page,
// a rotation's stays) counts through this one number.
#pragma once

namespace engine {

inline constexpr int steps_per_second = 60;

}  // namespace engine
