// A file written under a temporary name in its destination folder and renamed into place only
// once complete, so a failed or interrupted write never leaves a partial file under the real name;
// and the run's register of what it has made so far, which a signal or a failure takes back.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace render::detail {

class temp_file {
public:
    // Creates a fresh, empty temporary file next to where `destination` leads (through a symbolic
    // link to its target). Throws std::runtime_error naming the destination when the folder
    // cannot take it.
    explicit temp_file(std::filesystem::path destination);
    ~temp_file();  // removes it unless committed
    temp_file(const temp_file&) = delete;
    temp_file& operator=(const temp_file&) = delete;

    int fd() const noexcept { return fd_; }  // open for writing, or -1
    int release_fd() noexcept;               // caller closes it from now on
    void close_fd();                         // throws when the close fails
    const std::filesystem::path& path() const noexcept { return temp_; }
    const std::filesystem::path& destination() const noexcept { return destination_; }
    // Closes and renames into place: an existing file keeps its permission bits, a new one gets
    // 0666 less the umask; refused when the destination is one of the run's inputs.
    void commit();

private:
    std::filesystem::path destination_;  // as the user wrote it
    std::filesystem::path target_;       // where it leads
    std::filesystem::path temp_;
    int fd_ = -1;
    int slot_ = -1;  // in the run's register
    bool committed_ = false;
};

// ---- what the run has made, taken back on a signal or a failure -------------------------------
// Entries are plain C strings in fixed slots so the signal handler can walk them safely.

int register_path(const std::filesystem::path& p);  // slot, or -1 when all are taken
void forget_path(int slot) noexcept;                // no longer to be removed
void register_child(pid_t pid) noexcept;            // killed and reaped on a signal
void forget_child(pid_t pid) noexcept;
void take_back_everything() noexcept;  // async-signal-safe

// The numbered frame files a run has written, and the folders it made for them: removed again
// when the run fails or is cancelled (also from the signal handler), kept once it completes.
class created_frames {
public:
    created_frames(std::string prefix, std::string suffix, int width);  // as frame_pattern has them
    ~created_frames();                                                  // removes them all unless kept
    created_frames(const created_frames&) = delete;
    created_frames& operator=(const created_frames&) = delete;
    void made_folder(const std::filesystem::path& folder);  // one that did not exist before
    void written(std::int64_t number) noexcept;             // frame `number` is in place
    void keep() noexcept;                                   // the run is complete

    struct state;  // what the signal handler reads

private:
    state* state_;
    std::vector<int> folder_slots_;
    bool kept_ = false;
};

// The folders above `file` (a path or a numbered-frame prefix) that do not exist yet, outermost
// first, for the caller to register and make one at a time. Throws std::runtime_error naming
// `shown` when the nearest folder that exists is not one.
std::vector<std::filesystem::path> missing_folders(const std::filesystem::path& file, const std::string& shown);

// Makes `folder`, whose parent exists. Throws std::runtime_error naming it.
void make_folder(const std::filesystem::path& folder);

// The files the run's inputs are (device and inode): an output may not replace one of them.
struct file_id {
    std::uint64_t device = 0, inode = 0;
};
// What `file` is (followed through links); false when nothing is there.
bool identify(const std::filesystem::path& file, file_id& id);
// Why no new entry can be made in `folder` (the system's words), or empty when it can.
std::string refuses_entries(const std::filesystem::path& folder);
void set_run_inputs(std::vector<file_id> inputs);
// Throws std::runtime_error naming `shown` when `file` (followed through links) is an input.
void refuse_input(const std::filesystem::path& file, const std::filesystem::path& shown);

}  // namespace render::detail
