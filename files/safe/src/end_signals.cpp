// The end signals' one handler: either takes back what the run made and ends at once, or, while a
// show is playing, records the signal for the show to end itself. Only async-signal-safe calls
// and lock-free atomics in the handler.
#include "files/end_signals.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "files/temp_file.hpp"

namespace render {
namespace {

constexpr int end_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

std::atomic<int> caught{0};          // the signal a playing show is asked to end by
std::atomic<bool> show_ends{false};  // a show_ends_on_signal lives
std::atomic<void (*)()> abrupt_end_hook{nullptr};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
              std::atomic<void (*)()>::is_always_lock_free);

[[noreturn]] void die_of(int sig) noexcept {
    // A quit does not dump core here, which would leave a file behind.
    if (sig != SIGQUIT) {
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        ::sigaction(sig, &dfl, nullptr);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, sig);
        ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
        ::raise(sig);
    }
    ::_exit(128 + sig);
}

extern "C" void on_end_signal(int sig) {
    if (show_ends.load()) {
        int none = 0;
        if (caught.compare_exchange_strong(none, sig)) return;  // the first: the show ends itself
    }
    if (void (*hook)() = abrupt_end_hook.load()) hook();
    detail::take_back_everything();
    die_of(sig);
}

}  // namespace

void catch_end_signals() {
    struct sigaction act {};
    act.sa_handler = on_end_signal;
    sigemptyset(&act.sa_mask);
    for (const int sig : end_signals) sigaddset(&act.sa_mask, sig);  // one at a time
    for (const int sig : end_signals) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        ::sigaction(sig, &act, nullptr);
    }
}

int end_signal() noexcept { return caught.load(); }

show_ends_on_signal::show_ends_on_signal() noexcept { show_ends.store(true); }
show_ends_on_signal::~show_ends_on_signal() { show_ends.store(false); }

void set_abrupt_end_hook(void (*hook)()) noexcept { abrupt_end_hook.store(hook); }

void end_as_signal(int sig) { die_of(sig); }

}  // namespace render
