// Reading lights files with the engine's strict JSON reader, and the checks of what a readable
// file can still get wrong. Messages follow the scene files': file, JSON path, quoted value.
#include "lights/lights_file.hpp"

#include <algorithm>
#include <unordered_set>

#include "engine/errors.hpp"
#include "files/json_reader.hpp"

namespace lights {
namespace {

namespace json = engine::json;
using json::index_path;
using json::member_path;

constexpr int e131_first_universe = 1;
constexpr int e131_last_universe = 63999;
constexpr int artnet_last_universe = 32767;  // a 15-bit Port-Address

// Reads an integer and holds it to lo to hi, both included. Callers use the result at once as a
// size or a narrower type and count on fail not returning.
int whole(const json::reader& in, const json::document& v, const std::string& path, std::int64_t lo, std::int64_t hi) {
    const std::int32_t i = in.int32(v, path);
    if (i < lo || i > hi)
        in.fail(path, "expected an integer from " + std::to_string(lo) + " to " + std::to_string(hi) + ", got " +
                          std::to_string(i));
    return i;
}

// A colour order: a permutation of RGB, or of RGBW for strings with a white channel.
void color_order(const json::reader& in, const json::document& v, const std::string& path, output_desc& o) {
    // Each position on the wire gets the index of the colour sent there, with R 0, G 1, B 2 and W
    // 3: "GRB" gives 1, 0, 2 and three channels a pixel. W counts only among four letters, and no
    // letter may repeat, so a good string names each colour exactly once.
    const std::string& s = in.text(v, path);
    bool seen[4] = {false, false, false, false};
    bool good = s.size() == 3 || s.size() == 4;
    for (std::size_t i = 0; good && i < s.size(); ++i) {
        const char c = s[i];
        const int k = c == 'R' ? 0 : c == 'G' ? 1 : c == 'B' ? 2 : c == 'W' && s.size() == 4 ? 3 : -1;
        good = k >= 0 && !seen[k];
        if (good) {
            seen[k] = true;
            o.order[i] = static_cast<std::uint8_t>(k);
        }
    }
    if (!good)
        in.fail(path, "unknown colour order " + json::quoted(s) +
                          " (known: RGB, RBG, GRB, GBR, BRG, BGR, and for RGBW strings RGBW, GRBW, BRGW, WRGB, "
                          "WGRB or any other order of R, G, B and W)");
    o.channels_per_pixel = static_cast<int>(s.size());
}

// Keys may come in any order, so the checks that need more than one of them wait until all have
// been read.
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
            // Light numbers and pixel positions share one bound, which keeps the sums below small.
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
                // "sprite" is the one text accepted and leaves the colour unset; a fixed colour is
                // held as three bytes.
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
    // From and to are both included, so equal values are a range of one light.
    if (r.to < r.from)
        in.fail(member_path(path, "to"),
                "expected at least \"from\" (" + std::to_string(r.from) + "), got " + std::to_string(r.to));
    // The start and the length can each be within bounds and still reach too far together.
    if (r.start + r.pixel_count() > max_output_pixels)
        in.fail(path, "pixels " + std::to_string(r.start) + " to " + std::to_string(r.last_pixel()) +
                          " go past the last pixel an output may have (" + std::to_string(max_output_pixels - 1) + ")");
    return r;
}

// Looks through the members for this one key ahead of the others, because the default port and
// universe and the set of allowed keys all depend on it, wherever it stands in the object.
protocol read_protocol(const json::reader& in, const json::member_list& ms, const std::string& path) {
    for (const auto& [key, x] : ms) {
        if (key != "protocol") continue;
        const std::string at = member_path(path, key);
        const std::string& p = in.text(x, at);
        if (p == "ddp") return protocol::ddp;
        if (p == "e131") return protocol::e131;
        if (p == "artnet") return protocol::artnet;
        in.fail(at, "unknown protocol " + json::quoted(p) + " (known: ddp, e131, artnet)");
    }
    in.missing_key(path, "protocol");
    return protocol::ddp;
}

// The keys only universe protocols have. False for a key that is not one of them.
bool read_universe_key(const json::reader& in, const std::string& key, const json::document& x, const std::string& at,
                       output_desc& o, bool& has_sync) {
    // For ddp none of these keys is known, so read_output reports a universe there as an unknown
    // key instead of ignoring it.
    if (o.protocol == protocol::ddp) return false;
    if (key == "universe") {
        // The range is check_lights' matter, as with pixels past a protocol's limits.
        o.universe = in.int32(x, at);
    } else if (key == "start_channel") {
        o.start_channel = whole(in, x, at, 1, universe_slots);
    } else if (key == "channels_per_universe") {
        o.channels_per_universe = whole(in, x, at, 1, universe_slots);
    } else if (key == "sync") {
        o.sync = in.boolean(x, at);
        // Remembers that the file said so itself: without this, settle_output could not tell a
        // written false from an unsaid one.
        has_sync = true;
    } else if (key == "sync_universe" && o.protocol == protocol::e131) {
        // Art-Net outputs do not take this key; for them it falls through to the unknown ones.
        o.sync_universe = in.int32(x, at);
    } else {
        return false;
    }
    return true;
}

// The lists are for the error message only. A key added to read_output or read_universe_key has to
// be added here too, or the message leaves it out.
const char* output_keys(protocol p) {
    switch (p) {
        case protocol::ddp:
            return "protocol, host, port, pixels, color_order, white, brightness, gamma";
        case protocol::e131:
            return "protocol, host, port, universe, start_channel, channels_per_universe, sync, sync_universe, "
                   "pixels, color_order, white, brightness, gamma";
        case protocol::artnet:
            return "protocol, host, port, universe, start_channel, channels_per_universe, sync, pixels, color_order, "
                   "white, brightness, gamma";
    }
    return "";
}

void read_pixels(const json::reader& in, const json::document& x, const std::string& at, output_desc& o,
                 std::int64_t& pixels_in_all) {
    const auto& list = in.items(x, at);
    for (std::size_t i = 0; i < list.size(); ++i) {
        o.pixels.push_back(read_range(in, list[i], index_path(at, i)));
        // The sum runs on over all outputs of the file. It is checked after each range, so an
        // oversized file is refused early and the message names the range that went over.
        pixels_in_all += o.pixels.back().pixel_count();
        if (pixels_in_all > max_file_pixels)
            in.fail(index_path(at, i), "the file maps more than " + std::to_string(max_file_pixels) + " pixels in all");
    }
}

// What an output leaves unsaid follows from what it says: sync when its frame spans universes,
// E1.31's sync address its first universe.
void settle_output(const json::reader& in, output_desc& o, bool has_sync, const std::string* white_at) {
    // Needs both white and color_order, which may come in either order, so it waits for the end.
    // Without a white key white_at is null and nothing is checked.
    if (white_at && o.white != white_mode::none && o.channels_per_pixel != 4)
        in.fail(*white_at, "a white channel needs an RGBW colour order (e.g. \"color_order\": \"GRBW\")");
    if (o.protocol == protocol::ddp) return;
    // Must come before universes() is asked: that takes start_channel - 1 from
    // channels_per_universe, and the first universe has to hold at least one channel. With 510
    // channels, start 510 still passes and leaves one.
    if (o.start_channel > o.channels_per_universe)
        in.fail(member_path(o.path, "start_channel"), "start channel " + std::to_string(o.start_channel) +
                                                          " is past the " + std::to_string(o.channels_per_universe) +
                                                          " channels a universe carries (channels_per_universe)");
    // A sync universe of 0 stands for none. Giving another one asks for sync even when the frame
    // fits in a single universe.
    if (!has_sync) o.sync = o.universes() > 1 || o.sync_universe != 0;
    if (o.protocol == protocol::e131 && o.sync && o.sync_universe == 0) o.sync_universe = o.universe;
    // A written "sync": false wins over a sync universe given beside it.
    if (!o.sync) o.sync_universe = 0;
}

output_desc read_output(const json::reader& in, const json::document& v, const std::string& path,
                        std::int64_t& pixels_in_all) {
    output_desc o;
    o.path = path;
    const json::member_list& ms = in.members(v, path);
    o.protocol = read_protocol(in, ms, path);
    // Protocol defaults go in before the members are read, so that a port or universe in the file
    // replaces them.
    o.port = default_port(o.protocol);
    o.universe = o.protocol == protocol::e131 ? 1 : 0;
    bool has_host = false, has_pixels = false, has_sync = false;
    std::string white_at;
    for (const auto& [key, x] : ms) {
        const std::string at = member_path(path, key);
        // read_universe_key does the reading itself and returns true when the key was one of its
        // own, so there is nothing left to do.
        if (key == "protocol" || read_universe_key(in, key, x, at, o, has_sync)) {
            continue;
        } else if (key == "host") {
            o.host = in.text(x, at);
            if (o.host.empty()) in.fail(at, "expected a host name or address, got \"\"");
            has_host = true;
        } else if (key == "port") {
            o.port = static_cast<std::uint16_t>(whole(in, x, at, 1, 65535));
        } else if (key == "pixels") {
            read_pixels(in, x, at, o, pixels_in_all);
            has_pixels = true;
        } else if (key == "color_order") {
            color_order(in, x, at, o);
        } else if (key == "white") {
            const std::string& w = in.text(x, at);
            if (w != "none" && w != "min") in.fail(at, "unknown white " + json::quoted(w) + " (known: none, min)");
            o.white = w == "min" ? white_mode::min : white_mode::none;
            white_at = at;
        } else if (key == "brightness") {
            o.brightness = in.number(x, at);
            // Written as a negated test so that a NaN, which fails every comparison, is refused as
            // well. Gamma below does the same.
            if (!(o.brightness >= 0.0f && o.brightness <= 100.0f))
                in.fail(at, "expected a number from 0 to 100, got " + json::shortest(o.brightness));
        } else if (key == "gamma") {
            o.gamma = in.number(x, at);
            if (!(o.gamma > 0.0f && o.gamma <= 10.0f))
                in.fail(at, "expected a number above 0 and at most 10, got " + json::shortest(o.gamma));
        } else {
            in.unknown_key(path, key, output_keys(o.protocol));
        }
    }
    // An E1.31 output without a host is sent by multicast, as describe() shows it; the other
    // protocols need an address.
    if (!has_host && o.protocol != protocol::e131) in.missing_key(path, "host");
    if (!has_pixels) in.missing_key(path, "pixels");
    settle_output(in, o, has_sync, white_at.empty() ? nullptr : &white_at);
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
        // Kept in 64 bits, so adding the count to a universe near the top cannot overflow.
        const std::int64_t universes = o.universes();
        // The parser lets any 32-bit universe through. The first one is judged here, and the
        // branch below, which counts the room above it, runs only when it is in range.
        if (o.universe < r.first || o.universe > r.last) {
            out.push_back(f.file + ": " + member_path(o.path, "universe") + ": universe " + std::to_string(o.universe) +
                          " is out of range (" + r.range + ")");
        } else if (o.universe + universes - 1 > r.last) {
            // Channels left up to the last universe. For E1.31 at universe 63999 with 510 channels
            // a universe, start channel 1 and RGB, room is 510 and 510 / 3 - 1 = 169 is the last
            // pixel that fits, so 200 pixels are reported.
            const std::int64_t room =
                (r.last - o.universe + 1) * std::int64_t{o.channels_per_universe} - (o.start_channel - 1);
            out.push_back(f.file + ": " + o.path + ": pixels past " + std::to_string(room / o.channels_per_pixel - 1) +
                          " would need " + r.what + " above " + std::to_string(r.last) + " (" +
                          std::to_string(o.pixel_count()) + " pixels from universe " + std::to_string(o.universe) +
                          ")");
        }
        // The sync universe can be given on its own, so the data universes being in range says
        // nothing about it.
        if (o.sync && o.protocol == protocol::e131 &&
            (o.sync_universe < e131_first_universe || o.sync_universe > e131_last_universe))
            out.push_back(f.file + ": " + member_path(o.path, "sync_universe") + ": universe " +
                          std::to_string(o.sync_universe) + " is out of range (" + r.range + ")");
    }
}

// Universe sizes and start channels that cut pixels in two, though the size asked for whole ones.
void split_pixel_problems(const lights_file& f, std::vector<std::string>& out) {
    for (const output_desc& o : f.outputs) {
        // An output in a single universe has no boundary to cross, and one that uses all
        // universe_slots is passed over.
        if (o.protocol == protocol::ddp || o.channels_per_universe == universe_slots || o.universes() < 2) continue;
        const int n = o.channels_per_pixel;
        // When both are multiples of the pixel size, each universe ends on a whole pixel. RGB with
        // 510 channels passes from start channel 4, as 3 is a multiple of 3, but is told from
        // start channel 2.
        if (o.channels_per_universe % n == 0 && (o.start_channel - 1) % n == 0) continue;
        out.push_back(f.file + ": " + o.path + ": pixels of " + std::to_string(n) +
                      " channels cross from one universe " + "to the next (start_channel " +
                      std::to_string(o.start_channel) + ", channels_per_universe " +
                      std::to_string(o.channels_per_universe) + ")");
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

// One past the highest pixel mapped, not the sum of the ranges. Ranges over pixels 0 to 9 and 20
// to 29 give 30, the gap included, and no ranges give 0.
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

// The first universe holds less when the start channel is above 1; the rest is divided by the full
// size and rounded up. With 600 channels, 510 a universe and start channel 11, the first holds 500
// and the other 100 need one more, so 2. An output without channels still counts as one universe.
std::int64_t output_desc::universes() const noexcept {
    const std::int64_t total = channels();
    const std::int64_t first = channels_per_universe - (start_channel - 1);  // what the first universe holds
    if (total <= first) return 1;
    return 1 + (total - first + channels_per_universe - 1) / channels_per_universe;
}

// Says which of the output's channels go in its universe u, counted from 0, and at which slot they
// start. With 600 channels, 510 a universe and start channel 11, universe 0 has channels 0 to 499
// from slot 10, and universe 1 has 500 to 599 from slot 0.
universe_part part_of_universe(const output_desc& o, std::int64_t u) noexcept {
    const auto total = static_cast<std::size_t>(o.channels());
    const auto per = static_cast<std::size_t>(o.channels_per_universe);
    const auto lead = static_cast<std::size_t>(o.start_channel - 1);
    universe_part p;
    p.slot = u == 0 ? lead : 0;
    p.first = u == 0 ? 0 : per - lead + static_cast<std::size_t>(u - 1) * per;
    // Clamped before the count is worked out: past the end of the frame, total - p.first would
    // wrap around, and with the clamp such a universe gets a count of 0.
    p.first = std::min(p.first, total);
    p.count = std::min(per - p.slot, total - p.first);
    return p;
}

std::int64_t lights_file::channels() const noexcept {
    std::int64_t n = 0;
    for (const output_desc& o : outputs) n += o.channels();
    return n;
}

// Turns the text into outputs with their defaults settled, failing at the first thing that is
// wrong. Universe limits, overlaps and missing lights are left to check_lights and
// require_sendable.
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
            const output_desc& o = f.outputs.back();
            const std::int64_t own = o.channels();
            channels += own;
            // Checked after each output, so the message can name the one that took the total over
            // the limit.
            if (channels > max_file_channels)
                in.fail(o.path, std::to_string(own) + " channels (" + std::to_string(o.channels_per_pixel) + " x " +
                                    std::to_string(o.pixel_count()) + " pixels) bring the file's outputs to " +
                                    std::to_string(channels) + " channels in all, more than the " +
                                    std::to_string(max_file_channels) + " a lights file may have");
        }
        has_outputs = true;
    }
    if (!has_outputs) in.missing_key("", "outputs");
    // An empty list is refused separately from a missing key, since both leave the file with
    // nothing to send.
    if (f.outputs.empty()) in.fail("outputs", "lights file has no outputs");
    return f;
}

lights_file load_lights(const std::filesystem::path& file) {
    return parse_lights(file.string(), engine::json::read_file(file, file.string()));
}

// Gathers problems as text and throws none of them itself. For each output the overlaps come
// first, then the missing lights; the limits and split pixels of the whole file follow.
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
        // Indexes are sorted instead of the ranges, because a message needs each range's place in
        // the file.
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t x, std::size_t y) { return o.pixels[x].start < o.pixels[y].start; });
        std::vector<std::pair<std::size_t, std::string>> overlaps;
        // For ranges over pixels 0 to 9, 5 to 6 and 8 to 12, the second meets the first at 5 to 6
        // and the third meets the first at 8 to 9. Comparing with the furthest-reaching range
        // alone finds the third, though its neighbour in the order ended at 6. Each step adds at
        // most one message, so not every overlapping pair is listed.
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
            // The reach moves on only for a range that ends later, so a short range inside a long
            // one does not hide the long one from those that follow.
            if (o.pixels[i].last_pixel() > o.pixels[reach].last_pixel()) reach = i;
        }
        // The sweep found them in pixel order; this puts them back in the order of the file.
        std::stable_sort(overlaps.begin(), overlaps.end(),
                         [](const auto& x, const auto& y) { return x.first < y.first; });
        for (auto& m : overlaps) out.push_back(std::move(m.second));
        // Lights no scene of the build has: in none is the first active object so named one with
        // a sprite renderer, which is what the show would light.
        for (const pixel_range& r : o.pixels) {
            int run_from = -1;
            // Ends the open run of missing lights at upto and tells it as one message; without an
            // open run it does nothing. Minus one can mark that state because from is never
            // negative.
            const auto flush = [&](int upto) {
                if (run_from < 0) return;
                out.push_back(f.file + ": " + r.path + ": no scene of the build has " +
                              (run_from == upto ? "light " : "lights ") + name_run(r.lights, run_from, upto));
                run_from = -1;
            };
            // With 0 to 9 mapped and 3, 4, 5 and 8 missing, the run opened at 3 is told when 6 is
            // found and the one at 8 when 9 is found, two messages in place of four.
            for (int i = r.from; i <= r.to; ++i) {
                if (lit.count(r.lights + std::to_string(i)))
                    flush(i - 1);
                else if (run_from < 0)
                    run_from = i;
            }
            // A run that lasts to the end of the range meets no lit light to close it.
            flush(r.to);
        }
    }
    limit_problems(f, out);
    split_pixel_problems(f, out);
    return out;
}

// Throws on the first limit problem alone. Overlaps, missing lights and split pixels are told by
// check_lights but do not stop an output from being sent.
void require_sendable(const lights_file& f) {
    std::vector<std::string> problems;
    limit_problems(f, problems);
    if (!problems.empty()) throw engine::load_error(problems.front());
}

}  // namespace lights
