// Video output on Windows: the same ffmpeg command as everywhere, started with CreateProcessW (no
// shell; the program found on PATH only, never in the current folder) and fed raw yuv420p frames
// through an anonymous pipe on its standard input. What it says on its standard error is read by
// a thread of our own into memory, for our message. ffmpeg runs in the output's folder and is
// given the temporary file's bare name, so it needs no path in its own spelling. A job object ends
// ffmpeg with this program, however this program ends.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "files/quote.hpp"
#include "files/temp_file.hpp"
#include "files/win32_text.hpp"
#include "outputs/outputs.hpp"
#include "video_command.hpp"

namespace render {
namespace {

using engine::detail::widen;
using engine::detail::win32_words;

// One argument as the C runtime's command-line parser reads it back: quoted when it holds a
// space, a tab or a quote, backslashes doubled only where they come before a quote.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    if (!line.empty()) line += L' ';
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

bool is_program_file(const std::filesystem::path& p) {
    const DWORD a = ::GetFileAttributesW(p.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// The program's file: a name with a folder as it is, else the first match in a folder of PATH
// (with .exe added to a name without an extension). Unlike CreateProcess' own search, neither
// the current folder nor this program's is looked in, so a file planted beside an output or a
// build is never run. Empty when there is none.
std::filesystem::path find_program(const std::string& name) {
    std::filesystem::path file = widen(name);
    if (!file.has_extension()) file += L".exe";
    if (name.find_first_of("/\\:") != std::string::npos) return is_program_file(file) ? file : std::filesystem::path();
    const DWORD n = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
    std::wstring path(n, L'\0');
    path.resize(::GetEnvironmentVariableW(L"PATH", path.data(), n));
    std::wstring_view dirs = path;
    while (!dirs.empty()) {
        const std::size_t semicolon = dirs.find(L';');
        std::wstring dir(dirs.substr(0, semicolon));
        if (dir.size() > 1 && dir.front() == L'"' && dir.back() == L'"') dir = dir.substr(1, dir.size() - 2);
        if (!dir.empty() && std::filesystem::path(dir).is_absolute()) {
            const std::filesystem::path candidate = std::filesystem::path(dir) / file;
            if (is_program_file(candidate)) return candidate;
        }
        if (semicolon == std::wstring_view::npos) break;
        dirs.remove_prefix(semicolon + 1);
    }
    return {};
}

// ffmpeg's standard error, read until it closes: the first few kilobytes kept, the rest drained.
struct error_reader {
    HANDLE pipe = nullptr;
    std::string said;
    std::thread thread;

    void start(HANDLE read_end) {
        pipe = read_end;
        thread = std::thread([this] {
            char buffer[4096];
            DWORD got = 0;
            while (::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0)
                if (said.size() < 4096) said.append(buffer, std::min<std::size_t>(got, 4096 - said.size()));
        });
    }
    void finish() {
        if (thread.joinable()) thread.join();
        if (pipe) ::CloseHandle(pipe);
        pipe = nullptr;
    }
};

// How ffmpeg's exit code reads: a plain status, or the system's code for a crash.
std::string ended_with(const std::string& program, DWORD code) {
    if (code >= 0xC0000000u) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
        return program + " crashed (" + hex + ")";
    }
    return program + " failed with exit status " + std::to_string(code);
}

}  // namespace

struct video_writer::impl {
    detail::temp_file file;
    video_options options;
    HANDLE process = nullptr;
    HANDLE job = nullptr;
    HANDLE frames_in = nullptr;  // the write end of ffmpeg's standard input
    DWORD pid = 0;
    error_reader errors;

    // Checks the options, and leaves the reserved name for ffmpeg to open and overwrite itself.
    impl(std::filesystem::path path, video_options o) : file(std::move(path)), options(std::move(o)) {
        detail::check_video_options(options, where());
        file.close_fd();
    }

    std::string where() const { return detail::cannot_write(options, file.destination()); }

    void close_pipe() {
        if (frames_in) ::CloseHandle(frames_in);
        frames_in = nullptr;
    }

    // Waits for ffmpeg and returns a description of how it ended, empty for success.
    std::string wait_child() {
        if (!process) return {};
        ::WaitForSingleObject(process, INFINITE);
        DWORD code = 1;
        ::GetExitCodeProcess(process, &code);
        ::CloseHandle(process);
        process = nullptr;
        detail::forget_child(static_cast<pid_t>(pid));
        errors.finish();
        // An error it told but did not exit for fails the run as an exit status would.
        const std::string said = detail::first_line_of(errors.said);
        const std::string because = said.empty() ? std::string() : ": " + said;
        if (code == 0) return said.empty() ? std::string() : options.program + " reported an error" + because;
        return ended_with(options.program, code) + because;
    }

    ~impl() {
        close_pipe();
        if (process) {
            ::TerminateProcess(process, 1);  // abandoned: the partial file goes with the temporary name
            wait_child();
        }
        errors.finish();
        if (job) ::CloseHandle(job);
    }

    void start(const std::filesystem::path& program, std::wstring line);
};

namespace {

struct pipe_ends {
    HANDLE read = nullptr, write = nullptr;
    ~pipe_ends() {
        if (read) ::CloseHandle(read);
        if (write) ::CloseHandle(write);
    }
};

// A pipe whose `child_end` (read or write) the child inherits; ours is not inherited.
bool make_pipe(pipe_ends& p, bool child_reads, DWORD size) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    if (!::CreatePipe(&p.read, &p.write, &sa, size)) return false;
    return ::SetHandleInformation(child_reads ? p.write : p.read, HANDLE_FLAG_INHERIT, 0);
}

// A job that ends what is in it when its last handle closes: with this program, at the latest.
HANDLE kill_on_close_job() {
    const HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
    if (!job) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    ::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    return job;
}

}  // namespace

void video_writer::impl::start(const std::filesystem::path& program, std::wstring line) {
    // A frame is most of a megabyte: a pipe that holds one takes it in one go.
    pipe_ends in, err;
    if (!make_pipe(in, true, 1 << 20) || !make_pipe(err, false, 0))
        throw std::runtime_error(where() + ": cannot make a pipe to " + options.program + ": " +
                                 win32_words(::GetLastError()));
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE nul =
        ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in.read;
    si.hStdOutput = nul;
    si.hStdError = err.write;
    PROCESS_INFORMATION pi{};
    const std::wstring folder = std::filesystem::absolute(file.path()).parent_path().wstring();
    const bool started = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                                          nullptr, folder.c_str(), &si, &pi);
    const DWORD start_error = ::GetLastError();
    if (nul != INVALID_HANDLE_VALUE) ::CloseHandle(nul);
    if (!started)
        throw std::runtime_error(where() + ": cannot start " + options.program + ": " + win32_words(start_error));
    if (!pi.hProcess)  // started, but by no handle to wait on (under Wine: a program of the host's own)
        throw std::runtime_error(where() + ": " + options.program + " (" + program.string() +
                                 ") is not a Windows program that can be waited for; use a Windows build of ffmpeg");
    // In the job before it runs, so nothing it starts escapes it either.
    job = kill_on_close_job();
    if (job) ::AssignProcessToJobObject(job, pi.hProcess);
    if (pi.hThread) {
        ::ResumeThread(pi.hThread);
        ::CloseHandle(pi.hThread);
    }
    process = pi.hProcess;
    pid = pi.dwProcessId;
    detail::register_child(static_cast<pid_t>(pid));
    ::CloseHandle(in.read);  // the child's ends are the child's now
    in.read = nullptr;
    ::CloseHandle(err.write);
    err.write = nullptr;
    errors.start(err.read);
    err.read = nullptr;
    frames_in = in.write;
    in.write = nullptr;
}

video_writer::video_writer(std::filesystem::path file, video_options options)
    : impl_(std::make_unique<impl>(std::move(file), std::move(options))) {
    impl& m = *impl_;
    const video_options& o = m.options;

    const std::filesystem::path program = find_program(o.program);
    if (program.empty())
        throw std::runtime_error(m.where() + ": the " + o.program +
                                 " program was not found; install ffmpeg to write .mp4 and .webm video");
    // The `file:` protocol keeps a name such as `rtmp:x` from being taken for a protocol.
    std::wstring line;
    append_quoted(line, program.wstring());
    for (const std::string& a : detail::ffmpeg_arguments(o, "file:" + m.file.path().filename().string()))
        append_quoted(line, widen(a));
    m.start(program, std::move(line));
}

video_writer::~video_writer() = default;

std::unique_ptr<frame_encoder> video_writer::make_encoder() const {
    return detail::make_yuv_encoder(impl_->options.width, impl_->options.height);
}

void video_writer::write(const encoded_frame& frame) {
    impl& m = *impl_;
    const std::uint8_t* at = frame.bytes.data();
    std::size_t left = frame.bytes.size();
    while (left > 0) {
        DWORD wrote = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 1 << 30));
        if (!::WriteFile(m.frames_in, at, chunk, &wrote, nullptr)) {
            const DWORD err = ::GetLastError();
            m.close_pipe();
            std::string why = m.wait_child();
            if (why.empty()) why = "writing to " + m.options.program + ": " + win32_words(err);
            throw std::runtime_error(m.where() + ": " + why);
        }
        at += wrote;
        left -= wrote;
    }
}

void video_writer::finish() {
    impl& m = *impl_;
    m.close_pipe();
    const std::string why = m.wait_child();
    if (!why.empty()) throw std::runtime_error(m.where() + ": " + why);
    detail::commit_video(m.file, m.options);
}

}  // namespace render
