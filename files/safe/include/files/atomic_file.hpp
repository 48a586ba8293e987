// Every file a run writes is written whole or not at all, and everything the run has made so far
// (temporary files, new folders, ffmpeg) is taken back by an end signal or a failure. The file
// outputs, the sequence file and anything else that writes for a command use these.
#pragma once

#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

namespace render {

// An end signal (files/end_signals.hpp) removes every temporary file and every frame file and
// folder the run has made and kills and reaps ffmpeg before it ends the run. What was at an
// output path before stays as it was.

namespace detail {
class temp_file;
}

// A file written whole or not at all, as every output here is: written under a temporary name
// beside where `file` leads (through a symbolic link to its target), taken back by a signal or
// by being dropped, renamed into place by commit(), which keeps a replaced file's permission
// bits (a new one gets 0666 less the umask) and refuses to replace one of the run's inputs.
class atomic_file {
public:
    explicit atomic_file(const std::filesystem::path& file);  // throws std::runtime_error
    ~atomic_file();
    atomic_file(const atomic_file&) = delete;
    atomic_file& operator=(const atomic_file&) = delete;
    int fd() const noexcept;  // open for writing until commit()
    void commit();            // throws std::runtime_error naming the file

private:
    std::unique_ptr<detail::temp_file> file_;
};

// A file the run makes outside these writers: while this lives, a signal removes it with the rest.
class removed_on_signal {
public:
    explicit removed_on_signal(const std::filesystem::path& file);
    ~removed_on_signal();
    removed_on_signal(const removed_on_signal&) = delete;
    removed_on_signal& operator=(const removed_on_signal&) = delete;

private:
    int slot_;
};

// The missing folders of a single output file (a PNG, GIF, video or sequence), made before its
// first frame as numbered frames make theirs, one level at a time: a signal, or this ending
// without keep() (a failed run), removes them again, deepest first. Throws std::runtime_error
// naming the folder when one cannot be made.
class made_folders {
public:
    explicit made_folders(const std::filesystem::path& file);
    ~made_folders();
    made_folders(const made_folders&) = delete;
    made_folders& operator=(const made_folders&) = delete;
    void keep() noexcept;  // the run is complete: the folders stay

private:
    void release() noexcept;                                   // removes the folders unless kept, and forgets them
    std::vector<std::pair<std::filesystem::path, int>> made_;  // folder and its take-back slot
    bool kept_ = false;
};

// The run's input files (build, scenes, sprites): no output may replace one of them.
void protect_inputs(const std::vector<std::filesystem::path>& inputs);

}  // namespace render
