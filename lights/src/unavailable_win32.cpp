// The LED outputs of the Windows build: lights files are read and checked and sequence files
// written as everywhere, but the UDP senders are not built yet, and asking for them says so
// before anything starts.
#include <stdexcept>

#include "lights/sender.hpp"

namespace lights {
namespace {

[[noreturn]] void not_here(const std::string& what) {
    throw std::runtime_error(what + " are not in the Windows build yet");
}

}  // namespace

udp_sender::udp_sender(const std::string& file, const output_desc&, std::FILE* log) : file_(file), log_(log) {
    not_here(file + ": LED outputs");
}
udp_sender::~udp_sender() = default;
void udp_sender::send(std::span<const std::uint8_t>) noexcept {}
void udp_sender::terminate() noexcept {}
void udp_sender::report() const {}
std::string udp_sender::where() const { return file_; }

live_output::live_output(const lights_file& f, const engine::build&, std::FILE* log) : log_(log), file_(f) {
    not_here(f.file + ": LED outputs");
}
live_output::~live_output() = default;
void live_output::send(const engine::scene&) noexcept {}
void live_output::rebuild(const engine::build&) {}
void live_output::reload(const lights_file& f, const engine::build&) { not_here(f.file + ": LED outputs"); }
void live_output::finish(bool) noexcept {}
void live_output::set_level(int, bool) noexcept {}

}  // namespace lights
