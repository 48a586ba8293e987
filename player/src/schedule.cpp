// Daily windows in local time. Each start and end is found as an instant of its day with mktime,
// trying both the standard and the daylight-saving reading of the wall time: the earliest that
// reads back as that time is it (a time the fall-back night shows twice counts once); when
// neither does, the time fell in the spring-forward gap, and the jump itself is the instant.
#include "player/schedule.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "engine/errors.hpp"

namespace app {
namespace {

using json = nlohmann::json;

// Minutes since midnight in "HH:MM", or -1.
int read_time(const json& v) {
    if (!v.is_string()) return -1;
    const std::string s = v.get<std::string>();
    int h = -1, m = -1;
    if (s.size() != 5 || s[2] != ':') return -1;
    std::from_chars(s.data(), s.data() + 2, h);
    std::from_chars(s.data() + 3, s.data() + 5, m);
    // from_chars accepts a minus sign, and "-0" would read as 0, so the first character of each
    // half must be a digit.
    if (!std::isdigit(static_cast<unsigned char>(s[0])) || !std::isdigit(static_cast<unsigned char>(s[3])) || h < 0 ||
        h > 23 || m < 0 || m > 59)
        return -1;
    return h * 60 + m;
}

// Keys are only for comparing, not for measuring time: 31 days a month leaves gaps but never
// reverses two dates. Seconds are left out, so every second of a minute has the same key.
long long wall_key(const std::tm& t) {  // orders local wall times: date, then minute
    return ((static_cast<long long>(t.tm_year) * 12 + t.tm_mon) * 31 + t.tm_mday) * 1440 + t.tm_hour * 60 + t.tm_min;
}

// The first instant of calendar day (year, mon, mday) + `days` whose local wall time is `minutes`
// after midnight or later.
std::time_t local_instant(const std::tm& day, int days, int minutes) {
    std::tm want{};
    want.tm_year = day.tm_year;
    want.tm_mon = day.tm_mon;
    // May fall outside the month: on 1 March, -2 days gives day -1, which timegm turns into 27
    // February, or 28 in a leap year. Working in UTC keeps clock changes out of the date
    // arithmetic.
    want.tm_mday = day.tm_mday + days;
    std::time_t normal = timegm(&want);  // the calendar date, normalised past a month's end
    gmtime_r(&normal, &want);
    want.tm_hour = minutes / 60;
    want.tm_min = minutes % 60;
    want.tm_sec = 0;
    const long long target = wall_key(want);
    std::time_t found = 0;
    bool any = false;
    std::time_t reading[2];
    for (int dst = 0; dst < 2; ++dst) {
        // A fresh copy for each reading, because mktime rewrites the fields it is given.
        std::tm t = want;
        t.tm_isdst = dst;
        reading[dst] = mktime(&t);
        std::tm back{};
        localtime_r(&reading[dst], &back);
        // A reading counts only if the clock really shows the wanted time then. At 02:30 on a
        // night that falls back from 03:00 to 02:00 both do, an hour apart, and the earlier is
        // kept.
        if (wall_key(back) == target && (!any || reading[dst] < found)) found = reading[dst], any = true;
    }
    if (any) return found;
    // In a gap from 02:00 to 03:00, the two readings of 02:30 show 01:30 and 03:30 on the clock,
    // so the jump lies between them. The search keeps lo before the target and hi at or after it,
    // until hi is the first second that shows 03:00.
    std::time_t lo = std::min(reading[0], reading[1]), hi = std::max(reading[0], reading[1]);
    while (hi - lo > 1) {
        const std::time_t mid = lo + (hi - lo) / 2;
        std::tm at{};
        localtime_r(&mid, &at);
        (wall_key(at) >= target ? hi : lo) = mid;
    }
    return hi;
}

// Reads one window of a schedule file, each fault thrown with the file and the place in it.
struct window_reader {
    // All three are references, so the reader must not outlive what load_schedule builds it from.
    const std::string& file;
    const std::vector<std::string>& scenes;
    const std::optional<engine::scene_stay>& build_stay;

    // Being noreturn lets scene() end in a call to it without a return value.
    [[noreturn]] void fail(const std::string& where, const std::string& what) const {
        throw engine::load_error(file + ": " + where + ": " + what);
    }

    int scene(const json& v, const std::string& at) const {
        // Names are tried first, and with duplicates the first one wins. A string is never taken
        // as an index, so "2" must be a scene's name, while the number 2 is the third scene.
        const auto named = v.is_string() ? std::find(scenes.begin(), scenes.end(), v.get<std::string>()) : scenes.end();
        if (named != scenes.end()) return static_cast<int>(named - scenes.begin());
        if (v.is_number_integer() && v.get<long long>() >= 0 &&
            v.get<long long>() < static_cast<long long>(scenes.size()))
            return v.get<int>();
        fail(at, "no scene " + v.dump() + " in the build");
    }

    engine::rotation_plan rotation(const json& v, const std::string& at) const {
        // An empty list is refused here, which is what lets window() take the rotation's front()
        // without a check.
        if (!v.is_object() || !v.contains("scenes") || !v["scenes"].is_array() || v["scenes"].empty())
            fail(at, "expected {\"scenes\": [\"tree\", ...]} with \"cycles\" or \"seconds\" if the build has none");
        engine::rotation_plan plan;
        for (const auto& [key, x] : v.items()) {
            if (key == "scenes") {
                for (std::size_t i = 0; i < x.size(); ++i)
                    plan.order.push_back(scene(x[i], at + ".scenes[" + std::to_string(i) + "]"));
            } else if (key == "cycles" && x.is_number_integer() && x.get<long long>() >= 1 &&
                       x.get<long long>() <= 1000000) {
                plan.stay =
                    engine::scene_stay{engine::scene_stay::unit::cycles, static_cast<float>(x.get<long long>())};
            } else if (key == "seconds" && x.is_number() && x.get<double>() > 0 && x.get<double>() <= 1e6) {
                plan.stay = engine::scene_stay{engine::scene_stay::unit::seconds, x.get<float>()};
            } else if (key == "cycles" || key == "seconds") {
                // Reached only when the key is right but its value failed the type or range test
                // above.
                fail(at + "." + key, "expected " +
                                         std::string(key == "cycles" ? "a whole number from 1" : "a number above 0") +
                                         ", got " + x.dump());
            } else {
                fail(at + "." + key, "unknown key (scenes, cycles, seconds)");
            }
        }
        if (v.contains("cycles") && v.contains("seconds")) fail(at, "give \"cycles\" or \"seconds\", not both");
        // The file's own stay wins over the build's. With neither, a rotation of one scene is
        // still accepted, since there is no turn to time.
        if (!plan.stay) plan.stay = build_stay;
        if (!plan.stay && plan.order.size() > 1)
            fail(at,
                 "how long each scene plays: give \"cycles\" or \"seconds\" (the build's scenes do not take turns)");
        return plan;
    }

    schedule_window window(const json& w, const std::string& at) const {
        if (!w.is_object()) fail(at, "expected an object");
        schedule_window sw;
        for (const auto& [key, v] : w.items()) {
            if (key == "on" || key == "off") {
                const int m = read_time(v);
                if (m < 0) fail(at + "." + key, "expected a time HH:MM from 00:00 to 23:59, got " + v.dump());
                (key == "on" ? sw.on : sw.off) = m;
            } else if (key == "scene") {
                sw.scene = scene(v, at + ".scene");
            } else if (key == "rotation") {
                sw.rotation = rotation(v, at + ".rotation");
            } else {
                fail(at + "." + key, "unknown key");
            }
        }
        // Checked after the loop because a missing time would otherwise stay at its default of 0
        // and pass for midnight.
        if (!w.contains("on") || !w.contains("off")) fail(at, "needs both \"on\" and \"off\"");
        // Equal times would put the start and end at one instant, where schedule_at lets the start
        // win, so the window would never switch off.
        if (sw.on == sw.off) fail(at, "\"on\" and \"off\" are the same time");
        // Waits until every key is read, so the order of "scene" and "rotation" in the file does
        // not matter.
        if (sw.rotation && !sw.scene) sw.scene = sw.rotation->order.front();
        return sw;
    }
};

}  // namespace

schedule load_schedule(const std::filesystem::path& file, const std::vector<std::string>& scenes,
                       const std::optional<engine::scene_stay>& build_stay) {
    const std::string name = file.string();
    std::ifstream in(file, std::ios::binary);
    if (!in) throw engine::load_error(name + ": cannot be read");
    json j;
    try {
        j = json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
    } catch (const json::exception& e) {
        throw engine::load_error(name + ": not JSON: " + e.what());
    }
    // Built once the text has parsed; from here on each fault goes through fail(), which puts the
    // file's name and the place in front.
    const window_reader r{name, scenes, build_stay};
    if (!j.is_object() || !j.contains("windows") || !j["windows"].is_array())
        r.fail("windows", "expected an array of {\"on\": \"HH:MM\", \"off\": \"HH:MM\"}");
    // Unknown keys are refused so that a misspelt one is not silently ignored; "$schema" is let
    // through, as the usual key for naming a JSON schema.
    for (const auto& [key, v] : j.items())
        if (key != "windows" && key != "$schema") r.fail(key, "unknown key");
    schedule s;
    for (std::size_t i = 0; i < j["windows"].size(); ++i)
        s.windows.push_back(r.window(j["windows"][i], "windows[" + std::to_string(i) + "]"));
    return s;
}

// Replays the starts and ends of the days around t and keeps the latest not after t. The window
// returned points into s, so s must outlive the state and its windows must not change meanwhile.
schedule_state schedule_at(const schedule& s, std::time_t t) {
    std::tm today{};
    localtime_r(&t, &today);
    schedule_state state;
    bool any = false;
    // A window that started the day before yesterday may end yesterday, so three days back.
    for (int day = -2; day <= 0; ++day)
        for (const schedule_window& w : s.windows) {
            const std::time_t on = local_instant(today, day, w.on);
            // An end earlier than its start belongs to the next day. For 22:00 to 02:00 asked at
            // 01:00, yesterday's start is the latest event and its end is still to come, so the
            // show is on.
            const std::time_t off = local_instant(today, day + (w.off < w.on ? 1 : 0), w.off);
            // At the same instant a start beats an end: with windows 17:00 to 20:00 and 20:00 to
            // 23:00, the show is on at 20:00, in the second window, whatever their order in the
            // file.
            for (const auto& [when, is_on] : {std::pair{on, true}, std::pair{off, false}})
                if (when <= t && (!any || when > state.since || (when == state.since && is_on))) {
                    any = true;
                    state = {is_on, is_on ? &w : nullptr, when};
                }
        }
    // With no windows this is still the default: off, a null window and since 0.
    return state;
}

}  // namespace app
