// What the atomic file and the run's register need from the system, one small call each: the
// POSIX calls are in temp_file.cpp, the Windows ones in temp_file_win32.cpp, and the logic both
// share (names, the register's slots, the take-back, the messages) in temp_file_common.cpp.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace render::detail {

using native_char = std::filesystem::path::value_type;

// "cannot write <shown>: <reason>", the message of every failed write, close or rename.
[[noreturn]] void fail_write(const std::filesystem::path& shown, const std::string& reason);

namespace sys {

// Makes `file` anew, private to this user, and opens it for writing: the descriptor, or -1 with
// `taken` set when the name is in use, and `reason` (the system's words) for any failure.
int create_new(const std::filesystem::path& file, bool& taken, std::string& reason);
int close_descriptor(int fd) noexcept;  // 0, or -1 with errno set
unsigned long process_id() noexcept;

// Called while the run ends (also from a signal handler on POSIX): no allocation beyond what
// the system's own call needs, no exception.
void remove_file(const native_char* file) noexcept;
void remove_folder(const native_char* folder) noexcept;  // when empty
void remove_frame(const char* utf8_file) noexcept;       // a numbered frame, by its UTF-8 name
void end_child(pid_t pid) noexcept;                      // ends it and waits for it

}  // namespace sys
}  // namespace render::detail
