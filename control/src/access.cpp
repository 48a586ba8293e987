// Who may reach the control interface: addresses, the token and how it is compared.
#include <charconv>
#include <fstream>
#include <sstream>

#include <arpa/inet.h>

#include "control/server.hpp"

namespace control {

// Turns address text into a host and port, recognises loopback hosts, and reads and compares the
// shared token. No state is kept between calls. parse_address returns its faults as text and
// writes port and host only once every check has passed, so a caller's defaults survive both an
// error and a part left out; read_token throws instead.
std::string parse_address(const std::string& text, std::string& host, int& port) {
    std::string h = text;
    std::string p;
    if (!text.empty() && text.front() == '[') {  // [v6]:port
        const auto close = text.find(']');
        if (close == std::string::npos) return "\"" + text + "\" lacks the closing ] of its IPv6 address";
        h = text.substr(1, close - 1);
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':') return "\"" + text + "\" is not [ADDRESS]:PORT";
            p = text.substr(close + 2);
            if (p.empty()) return "\"" + text + "\" names no port after the colon";
        }
    } else if (const auto colon = text.rfind(':'); colon != std::string::npos) {
        // More than one colon means a bare IPv6 address: "::1" would otherwise split into host ":"
        // and port "1".
        if (text.find(':') != colon) return "write an IPv6 address in brackets, e.g. [::1]:8080";
        h = text.substr(0, colon);
        p = text.substr(colon + 1);
        if (p.empty()) return "\"" + text + "\" names no port after the colon";
    }
    if (!p.empty()) {
        int v = 0;
        const auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), v);
        // from_chars stops at the first non-digit, so the end check is what refuses "80x"; "-1"
        // parses and falls to the range check.
        if (ec != std::errc{} || end != p.data() + p.size() || v < 0 || v > 65535)
            return "the port in \"" + text + "\" must be a whole number from 0 (any free one) to 65535";
        port = v;
    }
    if (!h.empty()) host = h;
    return {};
}

bool is_loopback(const std::string& host) {
    if (host == "localhost") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

std::string read_token(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the token file " + file.string());
    std::string line;
    std::getline(in, line);
    if (in.bad()) throw std::runtime_error("cannot read the token file " + file.string());
    const auto first = line.find_first_not_of(" \t\r\n");
    const auto last = line.find_last_not_of(" \t\r\n");
    // An empty file also ends here, since getline then sets failbit but not badbit.
    if (first == std::string::npos)
        throw setup_error("the token file " + file.string() + " holds no token on its first line");
    return line.substr(first, last - first + 1);
}

bool token_matches(const std::string& token, std::string_view given) noexcept {
    // Every byte of the token is looked at whatever `given` holds, so the time taken tells
    // nothing about how much of it was right.
    unsigned diff = token.size() == given.size() ? 0u : 1u;
    for (std::size_t i = 0; i < token.size(); ++i) {
        // The index wraps so a short `given` is not overrun, and the empty case avoids a modulo by
        // zero. Token "abab" against "ab" matches at every byte but still fails, because the sizes
        // already set diff.
        const unsigned char g = given.empty() ? 0 : static_cast<unsigned char>(given[i % given.size()]);
        diff |= static_cast<unsigned char>(token[i]) ^ g;
    }
    return diff == 0 && !token.empty();
}

}  // namespace control
