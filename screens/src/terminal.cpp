// The terminal view: termios and signal handling so the terminal always comes back as it was,
// the half-block encoder that writes only changed cells, and the key and mouse reader.
#include "screens/terminal.hpp"

#include "files/end_signals.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace platform {
namespace {

volatile std::sig_atomic_t stop_signal = 0;

extern "C" void on_stop_signal(int) { stop_signal = 1; }

// The signals that end the show (Ctrl-C, Ctrl-\, SIGTERM, SIGHUP) are caught for every screen by
// files/end_signals.hpp: the show ends as q ends it and the terminal is given back in order. Every other catchable signal whose default ends the process: the terminal is given back from
// the handler itself (write and tcsetattr are safe there), then the signal takes its course.
constexpr int fatal_signals[] = {SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,  SIGABRT,   SIGTRAP, SIGSYS, SIGPIPE, SIGALRM,
                                 SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,  SIGPWR};

// What the fatal handler needs, set while the view holds the terminal.
int emergency_out_fd = -1;
int emergency_in_fd = -1;
termios emergency_mode{};
volatile std::sig_atomic_t emergency_have_mode = 0;

constexpr std::uint64_t unknown_cell = ~std::uint64_t{0};
constexpr std::uint64_t label_flag = std::uint64_t{1} << 63;
constexpr std::uint32_t no_colour = 0xff000000u;  // never a shown 24-bit colour

// Entering: alternate screen, cursor hidden, no autowrap, mouse presses in SGR form.
constexpr std::string_view enter_sequence = "\x1b[?1049h\x1b[?25l\x1b[?7l\x1b[?1000h\x1b[?1006h\x1b[0m\x1b[2J";
// Leaving undoes each of those, colours reset, back to the main screen.
constexpr std::string_view leave_sequence = "\x1b[?1006l\x1b[?1000l\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";

// The terminal as it was, from a signal handler: write and tcsetattr are safe there.
extern "C" void give_terminal_back_now() {
    if (emergency_out_fd >= 0) {
        const ssize_t ignored = ::write(emergency_out_fd, leave_sequence.data(), leave_sequence.size());
        (void)ignored;
        if (emergency_have_mode) tcsetattr(emergency_in_fd, TCSANOW, &emergency_mode);
    }
}

extern "C" void on_fatal_signal(int sig) {
    give_terminal_back_now();
    signal(sig, SIG_DFL);
    raise(sig);
}

void append_byte_decimal(std::string& out, unsigned v) {
    if (v >= 100) out += static_cast<char>('0' + v / 100);
    if (v >= 10) out += static_cast<char>('0' + v / 10 % 10);
    out += static_cast<char>('0' + v % 10);
}

void append_int(std::string& out, int v) {
    char buf[12];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// The colours a terminal shows: 24-bit where COLORTERM says it takes them ("truecolor",
// "24bit"), the 16 of the Linux console for TERM=linux, else the 256 of the xterm palette, which
// nearly every terminal and multiplexer takes.
colour_depth depth_from_environment() {
    const char* colorterm = std::getenv("COLORTERM");
    const std::string_view ct = colorterm ? colorterm : "";
    if (ct == "truecolor" || ct == "24bit") return colour_depth::direct;
    const char* term = std::getenv("TERM");
    if (term && std::string_view(term) == "linux") return colour_depth::ansi16;
    return colour_depth::cube256;
}

int square(int v) { return v * v; }
int distance(std::uint32_t a, int r, int g, int b) {
    return square(static_cast<int>(a >> 16 & 0xff) - r) + square(static_cast<int>(a >> 8 & 0xff) - g) +
           square(static_cast<int>(a & 0xff) - b);
}

// The nearest of the 256-colour palette's 6x6x6 cube and 24 greys, by index.
int index256(std::uint32_t rgb) {
    static constexpr int level[6] = {0, 95, 135, 175, 215, 255};
    const auto nearest_level = [](int v) {
        int best = 0;
        for (int k = 1; k < 6; ++k)
            if (std::abs(level[k] - v) < std::abs(level[best] - v)) best = k;
        return best;
    };
    const int r = nearest_level(rgb >> 16 & 0xff), g = nearest_level(rgb >> 8 & 0xff), b = nearest_level(rgb & 0xff);
    const int cube = 16 + 36 * r + 6 * g + b;
    const int mean = static_cast<int>((rgb >> 16 & 0xff) + (rgb >> 8 & 0xff) + (rgb & 0xff)) / 3;
    const int grey_step = std::clamp((mean - 8 + 5) / 10, 0, 23);
    const int grey = 8 + 10 * grey_step;
    return distance(rgb, grey, grey, grey) < distance(rgb, level[r], level[g], level[b]) ? 232 + grey_step : cube;
}

// The nearest of the 16 colours (the Linux console's own values), by their number 0..15.
int index16(std::uint32_t rgb) {
    static constexpr std::uint32_t palette[16] = {0x000000, 0xaa0000, 0x00aa00, 0xaa5500, 0x0000aa, 0xaa00aa,
                                                  0x00aaaa, 0xaaaaaa, 0x555555, 0xff5555, 0x55ff55, 0xffff55,
                                                  0x5555ff, 0xff55ff, 0x55ffff, 0xffffff};
    int best = 0;
    for (int k = 1; k < 16; ++k) {
        const std::uint32_t p = palette[k];
        if (distance(rgb, p >> 16 & 0xff, p >> 8 & 0xff, p & 0xff) <
            distance(rgb, palette[best] >> 16 & 0xff, palette[best] >> 8 & 0xff, palette[best] & 0xff))
            best = k;
    }
    return best;
}

// The colour as the terminal will be told it: the 24-bit colour itself, or its palette number
// (marked, so that two colours of one palette entry compare equal and are not said twice).
std::uint32_t terminal_colour(colour_depth depth, std::uint32_t rgb) {
    switch (depth) {
        case colour_depth::direct:
            return rgb;
        case colour_depth::cube256:
            return 0x1000000u | static_cast<std::uint32_t>(index256(rgb));
        case colour_depth::ansi16:
            return 0x2000000u | static_cast<std::uint32_t>(index16(rgb));
    }
    return rgb;
}

void append_colour(std::string& out, bool background, std::uint32_t colour) {
    if (colour & 0x2000000u) {  // 30-37 and 90-97, 40-47 and 100-107
        const unsigned k = colour & 0xf;
        out += "\x1b[";
        append_byte_decimal(out, (background ? 40u : 30u) + (k < 8 ? k : 60 + k - 8));
        out += 'm';
        return;
    }
    if (colour & 0x1000000u) {
        out += background ? "\x1b[48;5;" : "\x1b[38;5;";
        append_byte_decimal(out, colour & 0xff);
        out += 'm';
        return;
    }
    out += background ? "\x1b[48;2;" : "\x1b[38;2;";
    append_byte_decimal(out, colour >> 16 & 0xff);
    out += ';';
    append_byte_decimal(out, colour >> 8 & 0xff);
    out += ';';
    append_byte_decimal(out, colour & 0xff);
    out += 'm';
}

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xc0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xe0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3f));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
}

// Code points of a UTF-8 text; a malformed byte stands for itself as a replacement character.
std::u32string code_points(std::string_view s) {
    std::u32string cps;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + static_cast<std::size_t>(len) > s.size()) {
            cps += U'\uFFFD';
            ++i;
            continue;
        }
        std::uint32_t cp = len == 1 ? c : c & (0x7f >> len);
        for (int k = 1; k < len; ++k) cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3f);
        cps += cp < 0x20 ? U' ' : static_cast<char32_t>(cp);
        i += static_cast<std::size_t>(len);
    }
    return cps;
}

std::uint32_t pixel_at(const render::canvas_view& s, int x, int y) {
    const std::uint8_t* p = s.row(y) + x * 4;
    const render::channel_bytes b = render::bytes_of(s.format);
    return std::uint32_t{p[b.red]} << 16 | std::uint32_t{p[b.green]} << 8 | p[b.blue];
}

std::uint32_t average(std::uint32_t a, std::uint32_t b) {
    std::uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) out |= (((a >> shift & 0xff) + (b >> shift & 0xff) + 1) / 2) << shift;
    return out;
}

}  // namespace

struct terminal_view::saved {
    termios mode{};
    bool have_mode = false;
    struct sigaction old_fatal[std::size(fatal_signals)] = {};
    struct sigaction old_tstp {};
};

terminal_view::terminal_view(int in_fd, int out_fd) : in_fd_(in_fd), out_fd_(out_fd), depth_(depth_from_environment()) {
    if (!isatty(out_fd_)) throw std::runtime_error("the terminal view needs a terminal on stdout");
    in_is_tty_ = isatty(in_fd_) != 0;
    saved_ = new saved;
    stop_signal = 0;
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = on_stop_signal;
    sigaction(SIGTSTP, &sa, &saved_->old_tstp);
    if (in_is_tty_ && tcgetattr(in_fd_, &saved_->mode) == 0) saved_->have_mode = true;
    emergency_out_fd = out_fd_;
    emergency_in_fd = in_fd_;
    emergency_mode = saved_->mode;
    emergency_have_mode = saved_->have_mode;
    struct sigaction fatal {};
    fatal.sa_handler = on_fatal_signal;
    sigemptyset(&fatal.sa_mask);
    fatal.sa_flags = SA_RESETHAND;
    for (std::size_t i = 0; i < std::size(fatal_signals); ++i) {
        // A signal ignored when the show started (nohup, a shell's SIGPIPE) stays ignored.
        struct sigaction before {};
        sigaction(fatal_signals[i], nullptr, &before);
        saved_->old_fatal[i] = before;
        if (before.sa_handler != SIG_IGN) sigaction(fatal_signals[i], &fatal, nullptr);
    }
    render::set_abrupt_end_hook(give_terminal_back_now);  // a second Ctrl-C ends at once
    take_over();
}

terminal_view::~terminal_view() {
    render::set_abrupt_end_hook(nullptr);
    give_back();
    for (std::size_t i = 0; i < std::size(fatal_signals); ++i)
        sigaction(fatal_signals[i], &saved_->old_fatal[i], nullptr);
    sigaction(SIGTSTP, &saved_->old_tstp, nullptr);
    emergency_out_fd = -1;
    delete saved_;
}

void terminal_view::take_over() {
    if (saved_->have_mode) {
        termios raw = saved_->mode;
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));  // Ctrl-C stays a signal
        raw.c_cc[VMIN] = 0;
        raw.c_cc[VTIME] = 0;
        tcsetattr(in_fd_, TCSAFLUSH, &raw);
    }
    write_all(enter_sequence);
    std::fill(shown_.begin(), shown_.end(), unknown_cell);
    active_ = true;
}

void terminal_view::give_back() {
    if (!active_) return;
    write_all(leave_sequence);
    if (saved_->have_mode) tcsetattr(in_fd_, TCSAFLUSH, &saved_->mode);
    active_ = false;
}

void terminal_view::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(out_fd_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p{out_fd_, POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else {
            return;  // the terminal is gone; nothing more can be shown
        }
    }
}

render::point terminal_view::canvas_size() {
    winsize ws{};
    int cols = 80;
    int rows = 24;
    if (ioctl(out_fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        cols = ws.ws_col;
        rows = ws.ws_row;
    }
    if (cols != size_.x || rows * 2 != size_.y) {
        size_ = {cols, rows * 2};
        shown_.assign(static_cast<std::size_t>(cols) * rows, unknown_cell);
        label_mask_.assign(shown_.size(), 0);
        out_.reserve(shown_.size() * 48 + 64);
    }
    return size_;
}

namespace {

// The label characters of each cell this frame (0: none), each label centred on its place.
void lay_labels(std::vector<std::uint32_t>& mask, const std::vector<terminal_label>& labels, int cols, int rows) {
    std::fill(mask.begin(), mask.end(), 0);
    for (const terminal_label& l : labels) {
        const std::u32string cps = code_points(l.text);
        const int row = l.y / 2;
        if (row < 0 || row >= rows) continue;
        const int start = l.x - static_cast<int>(cps.size()) / 2;
        for (std::size_t k = 0; k < cps.size(); ++k) {
            const int col = start + static_cast<int>(k);
            if (col >= 0 && col < cols) mask[static_cast<std::size_t>(row) * cols + col] = cps[k];
        }
    }
}

// The colours set last, so a run of cells in one colour sets it once.
struct pen {
    std::uint32_t fg = no_colour;
    std::uint32_t bg = no_colour;
};

// One cell's bytes: a label character in ink over the average of its two pixels, a space when
// both pixels show one colour, else an upper half block over the lower pixel's colour.
void append_cell(std::string& out, colour_depth depth, pen& p, std::uint32_t top, std::uint32_t bottom,
                 std::uint32_t label) {
    if (label) {
        const std::uint32_t ink = terminal_colour(depth, 0xfff4e1);
        const std::uint32_t under = terminal_colour(depth, average(top, bottom));
        if (p.fg != ink) append_colour(out, false, p.fg = ink);
        if (p.bg != under) append_colour(out, true, p.bg = under);
        append_utf8(out, label);
    } else if (const std::uint32_t t = terminal_colour(depth, top), b = terminal_colour(depth, bottom); t == b) {
        if (p.bg != t) append_colour(out, true, p.bg = t);
        out += ' ';
    } else {
        if (p.fg != t) append_colour(out, false, p.fg = t);
        if (p.bg != b) append_colour(out, true, p.bg = b);
        out += "\xe2\x96\x80";  // upper half block
    }
}

}  // namespace

void terminal_view::draw(const render::canvas_view& canvas, const std::vector<terminal_label>& labels) {
    const int cols = size_.x;
    const int rows = size_.y / 2;
    if (cols <= 0 || rows <= 0) return;
    const int w = std::min(cols, canvas.width);
    const int h = std::min(rows, canvas.height / 2);
    lay_labels(label_mask_, labels, cols, rows);

    out_.clear();
    out_ += "\x1b[?2026h";  // terminals that know it show the frame at once
    const std::size_t empty_size = out_.size();
    pen p;
    for (int r = 0; r < h; ++r) {
        bool cursor_here = false;
        for (int c = 0; c < w; ++c) {
            const std::size_t i = static_cast<std::size_t>(r) * cols + c;
            const std::uint32_t top = pixel_at(canvas, c, 2 * r);
            const std::uint32_t bottom = pixel_at(canvas, c, 2 * r + 1);
            const std::uint32_t label = label_mask_[i];
            const std::uint64_t cell = label ? label_flag | std::uint64_t{label & 0x7fff} << 48 | average(top, bottom)
                                             : std::uint64_t{top} << 24 | bottom;
            if (cell == shown_[i]) {
                cursor_here = false;
                continue;
            }
            if (!cursor_here) {
                out_ += "\x1b[";
                append_int(out_, r + 1);
                out_ += ';';
                append_int(out_, c + 1);
                out_ += 'H';
            }
            append_cell(out_, depth_, p, top, bottom, label);
            shown_[i] = cell;
            cursor_here = c + 1 < w;
        }
    }
    if (out_.size() == empty_size) return;  // nothing changed: nothing to write
    out_ += "\x1b[?2026l";
    write_all(out_);
}

// Ctrl-Z: gives the terminal back, stops, and takes it over again once continued.
void terminal_view::stop_if_asked() {
    if (!stop_signal) return;
    stop_signal = 0;
    give_back();
    struct sigaction dfl {
    }, ours{};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGTSTP, &dfl, &ours);
    raise(SIGTSTP);
    sigaction(SIGTSTP, &ours, nullptr);
    take_over();
}

// Everything the keyboard sent since the last poll, after what an earlier poll left unread.
void terminal_view::read_available() {
    char buf[256];
    for (;;) {
        const ssize_t n = ::read(in_fd_, buf, sizeof buf);
        if (n > 0) {
            pending_input_.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
}

terminal_input terminal_view::poll_input() {
    terminal_input in;
    stop_if_asked();
    if (!in_is_tty_) return in;
    read_available();
    pending_input_.erase(0, read_terminal_keys(pending_input_, in));
    return in;
}

}  // namespace platform
