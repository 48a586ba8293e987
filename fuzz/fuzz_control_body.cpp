// A remote's request body, as the control interface reads it before anything reaches the show:
// the first byte picks the action, the rest is the body. Every input is a command within its
// ranges or a refusal with a 4xx and a message; never a crash, a hang or an exception.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <type_traits>

#include "control/command.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<std::string> scenes{"garland", "tree"};
    if (size == 0) return 0;
    const auto& actions = control::actions();
    const std::string_view action = data[0] < actions.size() ? actions[data[0]] : std::string_view("dance");
    const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    const control::parsed p = control::parse_command(action, body, scenes);
    if (const auto* r = std::get_if<control::refusal>(&p)) {
        if (r->status < 400 || r->status > 499 || r->message.empty()) std::abort();
        return 0;
    }
    std::visit(
        [](const auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, control::set_scene>) {
                if (c.index < 0 || c.index > 1 || c.at_frame < 0) std::abort();
            } else if constexpr (std::is_same_v<T, control::set_brightness>) {
                if (c.percent < 0 || c.percent > 100) std::abort();
            } else if constexpr (std::is_same_v<T, control::set_speed>) {
                if (!(c.factor >= control::min_speed && c.factor <= control::max_speed)) std::abort();
            }
        },
        std::get<control::command>(p));
    return 0;
}
