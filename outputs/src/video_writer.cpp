// Video output: starts the ffmpeg program without a shell (fork and execve with an argument array)
// and pipes raw yuv420p frames to its standard input. ffmpeg writes a temporary file next to the
// destination, renamed into place only when it exits with success.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "files/quote.hpp"
#include "files/temp_file.hpp"
#include "files/write_all.hpp"
#include "outputs/outputs.hpp"
#include "video_command.hpp"

extern char** environ;

namespace render {
namespace {

// The temporary file as one argument ffmpeg reads as a plain file: the `file:` protocol keeps a
// name such as `rtmp:x` or `-x` from being taken for a protocol or an option.
std::string ffmpeg_output_argument(const std::filesystem::path& p) {
    std::string s = p.string();
    if (p.is_relative() && !s.empty() && s.front() == '-') s = "./" + s;
    return "file:" + s;
}

// The first line of what ffmpeg said on its standard error (kept in `fd`); empty when it said
// nothing.
std::string first_error_line(int fd) {
    if (fd < 0) return {};
    char text[4096];
    std::size_t got = 0;
    while (got < sizeof text) {
        const ssize_t n = ::pread(fd, text + got, sizeof text - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return detail::first_line_of(std::string_view(text, got));
}

// The program's file: a name with a slash as it is, else the first executable on PATH; empty
// when there is none (looked up here, before fork, so the child only has to exec).
std::string find_program(const std::string& name) {
    if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? name : std::string();
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const std::size_t colon = dirs.find(':');
        std::string dir(dirs.substr(0, colon));
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/" + name;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (colon == std::string_view::npos) return {};
        dirs.remove_prefix(colon + 1);
    }
}

// A write to ffmpeg after it has died must come back as EPIPE, not end this program: SIGPIPE is
// ignored while any writer runs (several do at once for a WebM in pieces), the first saving what
// was set and the last putting it back.
std::mutex sigpipe_lock;
int sigpipe_holders = 0;
struct sigaction sigpipe_before {};
bool sigpipe_saved = false;

void hold_sigpipe() {
    std::lock_guard lock(sigpipe_lock);
    if (sigpipe_holders++ > 0) return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigpipe_saved = ::sigaction(SIGPIPE, &ignore, &sigpipe_before) == 0;
}

void release_sigpipe() {
    std::lock_guard lock(sigpipe_lock);
    if (--sigpipe_holders == 0 && sigpipe_saved) ::sigaction(SIGPIPE, &sigpipe_before, nullptr);
}

}  // namespace

struct video_writer::impl {
    detail::temp_file file;
    video_options options;
    pid_t pid = -1;
    int pipe_fd = -1;
    int error_fd = -1;  // ffmpeg's standard error, kept in memory to be read once it has ended
    bool holds_sigpipe = false;

    // Checks the options, and leaves the reserved name for ffmpeg to open and overwrite itself.
    impl(std::filesystem::path path, video_options o) : file(std::move(path)), options(std::move(o)) {
        detail::check_video_options(options, where());
        file.close_fd();
    }

    std::string where() const { return detail::cannot_write(options, file.destination()); }

    // Waits for ffmpeg and returns a description of how it ended, empty for success.
    std::string wait_child() {
        if (pid < 0) return {};
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        detail::forget_child(pid);
        pid = -1;
        // An error it told but did not exit for (a trailer that could not be written to a full
        // disk) fails the run as an exit status would.
        const std::string said = first_error_line(error_fd);
        const std::string because = said.empty() ? std::string() : ": " + said;
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
            return said.empty() ? std::string() : options.program + " reported an error" + because;
        if (WIFEXITED(status))
            return options.program + " failed with exit status " + std::to_string(WEXITSTATUS(status)) + because;
        if (WIFSIGNALED(status))
            return options.program + " was ended by signal " + std::to_string(WTERMSIG(status)) + because;
        return options.program + " failed" + because;
    }

    ~impl() {
        if (error_fd >= 0) ::close(error_fd);
    }

    void close_pipe() {
        if (pipe_fd >= 0) ::close(pipe_fd);
        pipe_fd = -1;
    }

    void restore_sigpipe() {
        if (holds_sigpipe) release_sigpipe();
        holds_sigpipe = false;
    }
};

namespace {

// ffmpeg started on `program` with `args` (its name first), reading the pipe whose writing end
// comes back in `pipe_fd`, its standard error into `error_fd` when that is open. Throws
// std::runtime_error after `where` when it cannot be started.
pid_t start_ffmpeg(const std::string& program, std::vector<std::string> args, int error_fd, int& pipe_fd,
                   const std::string& where) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string& name = args.front();
    int fds[2], report[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(where + ": " + std::strerror(errno));
    // A frame is most of a megabyte: a pipe that holds one (the most an unprivileged program may
    // ask for by default) takes it in one go instead of in sixteen 64 KiB turns. Best effort.
    (void)::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
    if (::pipe2(report, O_CLOEXEC) != 0) {
        const int err = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        throw std::runtime_error(where + ": " + std::strerror(err));
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The child: only async-signal-safe calls until exec. ffmpeg dies with this program even
        // when it is killed outright (SIGKILL leaves no handler to stop it).
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) ::sigaction(sig, &dfl, nullptr);
        if (error_fd >= 0) ::dup2(error_fd, 2);
        if (::dup2(fds[0], 0) >= 0) ::execve(program.c_str(), argv.data(), environ);
        const int err = errno;
        (void)!::write(report[1], &err, sizeof err);
        ::_exit(127);
    }
    const int fork_err = errno;
    ::close(fds[0]);
    ::close(report[1]);
    if (pid < 0) {
        ::close(fds[1]);
        ::close(report[0]);
        throw std::runtime_error(where + ": cannot start " + name + ": " + std::strerror(fork_err));
    }
    detail::register_child(pid);
    // The report pipe closes on exec; an errno on it means exec failed.
    int exec_err = 0;
    ssize_t got;
    while ((got = ::read(report[0], &exec_err, sizeof exec_err)) < 0 && errno == EINTR) {}
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof exec_err)) {
        ::close(fds[1]);
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        detail::forget_child(pid);
        throw std::runtime_error(where + ": cannot start " + name + ": " + std::strerror(exec_err));
    }
    pipe_fd = fds[1];
    return pid;
}

}  // namespace

video_writer::video_writer(std::filesystem::path file, video_options options)
    : impl_(std::make_unique<impl>(std::move(file), std::move(options))) {
    impl& m = *impl_;
    const video_options& o = m.options;

    std::vector<std::string> args = detail::ffmpeg_arguments(o, ffmpeg_output_argument(m.file.path()));
    args.insert(args.begin(), o.program);
    const std::string program = find_program(o.program);
    if (program.empty())
        throw std::runtime_error(m.where() + ": the " + o.program +
                                 " program was not found; install ffmpeg to write .mp4 and .webm video");
    // What ffmpeg says goes into memory and into our message (best effort: without it, to ours).
    m.error_fd = ::memfd_create("ffmpeg-stderr", MFD_CLOEXEC);
    m.pid = start_ffmpeg(program, std::move(args), m.error_fd, m.pipe_fd, m.where());
    hold_sigpipe();
    m.holds_sigpipe = true;
}

video_writer::~video_writer() {
    if (!impl_) return;
    impl& m = *impl_;
    m.close_pipe();
    if (m.pid > 0) {
        ::kill(m.pid, SIGTERM);  // abandoned: the partial file goes with the temporary name
        m.wait_child();
    }
    m.restore_sigpipe();
}

std::unique_ptr<frame_encoder> video_writer::make_encoder() const {
    return detail::make_yuv_encoder(impl_->options.width, impl_->options.height);
}

void video_writer::write(const encoded_frame& frame) {
    impl& m = *impl_;
    if (const int saved = engine::write_all(m.pipe_fd, frame.bytes.data(), frame.bytes.size())) {
        m.close_pipe();
        std::string why = m.wait_child();
        if (why.empty()) why = std::string("writing to ffmpeg: ") + std::strerror(saved);
        throw std::runtime_error(m.where() + ": " + why);
    }
}

void video_writer::finish() {
    impl& m = *impl_;
    m.close_pipe();
    const std::string why = m.wait_child();
    m.restore_sigpipe();
    if (!why.empty()) throw std::runtime_error(m.where() + ": " + why);
    detail::commit_video(m.file, m.options);
}

}  // namespace render
