// Reading lights files with the engine's strict JSON reader, and the checks of what a readable
// file can still get wrong. Messages follow the scene files': file, JSON path, quoted value.
#include "lights/lights_file.hpp"

#include <algorithm>
#include <unordered_set>

#include "engine/errors.hpp"
#include "engine/json_reader.hpp"

namespace lights {
namespace {

namespace json = engine::json;
using json::index_path;
using json::member_path;

constexpr int e131_first_universe = 1;
constexpr int e131_last_universe = 63999;
constexpr int artnet_last_universe = 32767;  // a 15-bit Port-Address

int whole(const json::reader& in, const json::document& v, const std::string& path, std::int64_t lo, std::int64_t hi) {
    const std::int32_t i = in.int32(v, path);
    if (i < lo || i > hi)
        in.fail(path, "expected an integer from " + std::to_string(lo) + " to " + std::to_string(hi) + ", got " +
                          std::to_string(i));
    return i;
}

std::array<std::uint8_t, 3> color_order(const json::reader& in, const json::document& v, const std::string& path) {
    const std::string& s = in.text(v, path);
    std::array<std::uint8_t, 3> order{};
    bool seen[3] = {false, false, false};
    bool good = s.size() == 3;
    for (std::size_t i = 0; good && i < 3; ++i) {
        const char c = s[i];
        const int k = c == 'R' ? 0 : c == 'G' ? 1 : c == 'B' ? 2 : -1;
        good = k >= 0 && !seen[k];
        if (good) {
            seen[k] = true;
            order[i] = static_cast<std::uint8_t>(k);
        }
    }
    if (!good) in.fail(path, "unknown colour order " + json::quoted(s) + " (known: RGB, RBG, GRB, GBR, BRG, BGR)");
    return order;
}

pixel_range read_range(const json::reader& in, const json::document& v, const std::string& path) {
    pixel_range r;
    r.path = path;
    bool has_lights = false, has_to = false;
    for (const auto& [key, x] : in.members(v, path)) {
        const std::string at = member_path(path, key);
        if (key == "lights") {
            r.lights = in.text(x, at);
            if (r.lights.empty()) in.fail(at, "expected a light name prefix, got \"\"");
            has_lights = true;
        } else if (key == "from") {
            r.from = whole(in, x, at, 0, max_output_pixels - 1);
        } else if (key == "to") {
            r.to = whole(in, x, at, 0, max_output_pixels - 1);
            has_to = true;
        } else if (key == "start") {
            r.start = whole(in, x, at, 0, max_output_pixels - 1);
        } else if (key == "pixels_per_light") {
            r.pixels_per_light = whole(in, x, at, 1, max_output_pixels);
        } else if (key == "color") {
            if (x.is_string()) {
                if (in.text(x, at) != "sprite") in.fail(at, "expected [r, g, b] or \"sprite\", got " + json::shown(x));
                r.color.reset();
            } else {
                if (!x.is_array() || x.size() != 3) in.expected(at, "[r, g, b] or \"sprite\"", x);
                std::array<std::uint8_t, 3> c{};
                for (std::size_t i = 0; i < 3; ++i)
                    c[i] = static_cast<std::uint8_t>(whole(in, x[i], index_path(at, i), 0, 255));
                r.color = c;
            }
        } else {
            in.unknown_key(path, key, "lights, from, to, start, pixels_per_light, color");
        }
    }
    if (!has_lights) in.missing_key(path, "lights");
    if (!has_to) in.missing_key(path, "to");
    if (r.to < r.from)
        in.fail(member_path(path, "to"),
                "expected at least \"from\" (" + std::to_string(r.from) + "), got " + std::to_string(r.to));
    if (r.start + r.pixel_count() > max_output_pixels)
        in.fail(path, "pixels " + std::to_string(r.start) + " to " + std::to_string(r.last_pixel()) +
                          " go past the last pixel an output may have (" + std::to_string(max_output_pixels - 1) + ")");
    return r;
}

output_desc read_output(const json::reader& in, const json::document& v, const std::string& path,
                        std::int64_t& pixels_in_all) {
    output_desc o;
    o.path = path;
    const json::member_list& ms = in.members(v, path);
    bool has_protocol = false, has_host = false, has_port = false, has_universe = false, has_pixels = false;
    for (const auto& [key, x] : ms)
        if (key == "protocol") {
            const std::string at = member_path(path, key);
            const std::string& p = in.text(x, at);
            if (p == "ddp")
                o.protocol = protocol::ddp;
            else if (p == "e131")
                o.protocol = protocol::e131;
            else if (p == "artnet")
                o.protocol = protocol::artnet;
            else
                in.fail(at, "unknown protocol " + json::quoted(p) + " (known: ddp, e131, artnet)");
            has_protocol = true;
        }
    if (!has_protocol) in.missing_key(path, "protocol");
    o.port = default_port(o.protocol);
    o.universe = o.protocol == protocol::e131 ? 1 : 0;

    for (const auto& [key, x] : ms) {
        const std::string at = member_path(path, key);
        if (key == "protocol") {
            continue;
        } else if (key == "host") {
            o.host = in.text(x, at);
            if (o.host.empty()) in.fail(at, "expected a host name or address, got \"\"");
            has_host = true;
        } else if (key == "port") {
            o.port = static_cast<std::uint16_t>(whole(in, x, at, 1, 65535));
            has_port = true;
        } else if (key == "universe" && o.protocol != protocol::ddp) {
            // The range is check_lights' matter, as with pixels past a protocol's limits.
            o.universe = in.int32(x, at);
            has_universe = true;
        } else if (key == "pixels") {
            const auto& list = in.items(x, at);
            for (std::size_t i = 0; i < list.size(); ++i) {
                o.pixels.push_back(read_range(in, list[i], index_path(at, i)));
                pixels_in_all += o.pixels.back().pixel_count();
                if (pixels_in_all > max_file_pixels)
                    in.fail(index_path(at, i),
                            "the file maps more than " + std::to_string(max_file_pixels) + " pixels in all");
            }
            has_pixels = true;
        } else if (key == "color_order") {
            o.order = color_order(in, x, at);
        } else if (key == "brightness") {
            o.brightness = in.number(x, at);
            if (!(o.brightness >= 0.0f && o.brightness <= 100.0f))
                in.fail(at, "expected a number from 0 to 100, got " + json::shortest(o.brightness));
        } else if (key == "gamma") {
            o.gamma = in.number(x, at);
            if (!(o.gamma > 0.0f && o.gamma <= 10.0f))
                in.fail(at, "expected a number above 0 and at most 10, got " + json::shortest(o.gamma));
        } else {
            in.unknown_key(path, key,
                           o.protocol == protocol::ddp
                               ? "protocol, host, port, pixels, color_order, brightness, gamma"
                               : "protocol, host, port, universe, pixels, color_order, brightness, gamma");
        }
    }
    (void)has_port;
    (void)has_universe;
    if (!has_host && o.protocol != protocol::e131) in.missing_key(path, "host");
    if (!has_pixels) in.missing_key(path, "pixels");
    return o;
}

// Consecutive indexes of one range as "drita3" or "drita3 to drita7".
std::string name_run(const std::string& prefix, int a, int b) {
    return a == b ? json::quoted(prefix + std::to_string(a))
                  : json::quoted(prefix + std::to_string(a)) + " to " + json::quoted(prefix + std::to_string(b));
}

// Problems that make an output impossible to send or store, with the JSON path they concern.
void limit_problems(const lights_file& f, std::vector<std::string>& out) {
    // The universes a protocol numbers, and what its own documents call them.
    struct universe_range {
        int first, last;
        const char* what;
        const char* range;
    };
    for (const output_desc& o : f.outputs) {
        if (o.protocol != protocol::e131 && o.protocol != protocol::artnet) continue;
        const universe_range r =
            o.protocol == protocol::e131
                ? universe_range{e131_first_universe, e131_last_universe, "universes", "E1.31 universes are 1 to 63999"}
                : universe_range{0, artnet_last_universe, "Port-Addresses", "Art-Net Port-Addresses are 0 to 32767"};
        const std::int64_t n = o.pixel_count();
        const std::int64_t universes = n == 0 ? 1 : (n - 1) / pixels_per_universe + 1;
        if (o.universe < r.first || o.universe > r.last)
            out.push_back(f.file + ": " + member_path(o.path, "universe") + ": universe " + std::to_string(o.universe) +
                          " is out of range (" + r.range + ")");
        else if (o.universe + universes - 1 > r.last)
            out.push_back(f.file + ": " + o.path + ": pixels past " +
                          std::to_string((r.last - o.universe + 1) * std::int64_t{pixels_per_universe} - 1) +
                          " would need " + r.what + " above " + std::to_string(r.last) + " (" + std::to_string(n) +
                          " pixels from universe " + std::to_string(o.universe) + ")");
    }
}

}  // namespace

const char* protocol_name(protocol p) noexcept {
    switch (p) {
        case protocol::ddp:
            return "ddp";
        case protocol::e131:
            return "e131";
        case protocol::artnet:
            return "artnet";
    }
    return "?";
}

std::uint16_t default_port(protocol p) noexcept {
    switch (p) {
        case protocol::ddp:
            return 4048;
        case protocol::e131:
            return 5568;
        case protocol::artnet:
            return 6454;
    }
    return 0;
}

std::int64_t output_desc::pixel_count() const noexcept {
    std::int64_t n = 0;
    for (const pixel_range& r : pixels) n = std::max(n, r.last_pixel() + 1);
    return n;
}

std::string output_desc::describe() const {
    std::string s = protocol_name(protocol);
    if (host.empty()) return s + " multicast from universe " + std::to_string(universe);
    return s + " to " + host + ":" + std::to_string(port);
}

std::int64_t lights_file::channels() const noexcept {
    std::int64_t n = 0;
    for (const output_desc& o : outputs) n += 3 * o.pixel_count();
    return n;
}

lights_file parse_lights(const std::string& shown_name, std::string_view text) {
    const json::reader in(shown_name);
    const json::document doc = json::parse(text, shown_name);
    lights_file f;
    f.file = shown_name;
    bool has_outputs = false;
    std::int64_t pixels_in_all = 0, channels = 0;
    for (const auto& [key, v] : in.members(doc, "")) {
        if (key == "$schema") {
            in.text(v, "$schema");  // for editors only
            continue;
        }
        if (key != "outputs") in.unknown_key("", key, "outputs, $schema");
        const auto& list = in.items(v, "outputs");
        for (std::size_t i = 0; i < list.size(); ++i) {
            f.outputs.push_back(read_output(in, list[i], index_path("outputs", i), pixels_in_all));
            const std::int64_t own = 3 * f.outputs.back().pixel_count();
            channels += own;
            if (channels > max_file_channels)
                in.fail(f.outputs.back().path, std::to_string(own) + " channels (3 x " + std::to_string(own / 3) +
                                                   " pixels) bring the file's outputs to " + std::to_string(channels) +
                                                   " channels in all, more than the " +
                                                   std::to_string(max_file_channels) + " a lights file may have");
        }
        has_outputs = true;
    }
    if (!has_outputs) in.missing_key("", "outputs");
    if (f.outputs.empty()) in.fail("outputs", "lights file has no outputs");
    return f;
}

lights_file load_lights(const std::filesystem::path& file) {
    return parse_lights(file.string(), engine::json::read_file(file, file.string()));
}

std::vector<std::string> check_lights(const lights_file& f, const engine::build& b) {
    std::unordered_set<std::string> lit;
    for (const engine::scene_desc& s : b.scenes) {
        std::unordered_set<std::string_view> seen;
        for (const engine::object_desc& d : s.objects)
            if (d.active && seen.insert(d.name).second && d.renderer) lit.insert(d.name);
    }
    std::vector<std::string> out;
    for (const output_desc& o : f.outputs) {
        // Overlaps, in one sweep over the ranges in pixel order: each range that starts before the
        // furthest-reaching range so far ends shares pixels with it; the later in the file is told.
        std::vector<std::size_t> order(o.pixels.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t x, std::size_t y) { return o.pixels[x].start < o.pixels[y].start; });
        std::vector<std::pair<std::size_t, std::string>> overlaps;
        for (std::size_t n = 1, reach = order.empty() ? 0 : order[0]; n < order.size(); ++n) {
            const std::size_t i = order[n];
            if (o.pixels[i].start <= o.pixels[reach].last_pixel()) {
                const pixel_range& a = o.pixels[std::min(i, reach)];
                const pixel_range& r = o.pixels[std::max(i, reach)];
                const std::int64_t lo = std::max<std::int64_t>(a.start, r.start);
                const std::int64_t hi = std::min(a.last_pixel(), r.last_pixel());
                overlaps.emplace_back(std::max(i, reach), f.file + ": " + r.path + ": pixels " + std::to_string(lo) +
                                                              (lo == hi ? "" : " to " + std::to_string(hi)) +
                                                              " also belong to " + a.path + " (pixels " +
                                                              std::to_string(a.start) + " to " +
                                                              std::to_string(a.last_pixel()) + ")");
            }
            if (o.pixels[i].last_pixel() > o.pixels[reach].last_pixel()) reach = i;
        }
        std::stable_sort(overlaps.begin(), overlaps.end(),
                         [](const auto& x, const auto& y) { return x.first < y.first; });
        for (auto& m : overlaps) out.push_back(std::move(m.second));
        // Lights no scene of the build has: in none is the first active object so named one with
        // a sprite renderer, which is what the show would light.
        for (const pixel_range& r : o.pixels) {
            int run_from = -1;
            const auto flush = [&](int upto) {
                if (run_from < 0) return;
                out.push_back(f.file + ": " + r.path + ": no scene of the build has " +
                              (run_from == upto ? "light " : "lights ") + name_run(r.lights, run_from, upto));
                run_from = -1;
            };
            for (int i = r.from; i <= r.to; ++i) {
                if (lit.count(r.lights + std::to_string(i)))
                    flush(i - 1);
                else if (run_from < 0)
                    run_from = i;
            }
            flush(r.to);
        }
    }
    limit_problems(f, out);
    return out;
}

void require_sendable(const lights_file& f) {
    std::vector<std::string> problems;
    limit_problems(f, problems);
    if (!problems.empty()) throw engine::load_error(problems.front());
}

}  // namespace lights
