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
    if (!std::isdigit(static_cast<unsigned char>(s[0])) || !std::isdigit(static_cast<unsigned char>(s[3])) || h < 0 ||
        h > 23 || m < 0 || m > 59)
        return -1;
    return h * 60 + m;
}

long long wall_key(const std::tm& t) {  // orders local wall times: date, then minute
    return ((static_cast<long long>(t.tm_year) * 12 + t.tm_mon) * 31 + t.tm_mday) * 1440 + t.tm_hour * 60 + t.tm_min;
}

// The first instant of calendar day (year, mon, mday) + `days` whose local wall time is `minutes`
// after midnight or later.
std::time_t local_instant(const std::tm& day, int days, int minutes) {
    std::tm want{};
    want.tm_year = day.tm_year;
    want.tm_mon = day.tm_mon;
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
        std::tm t = want;
        t.tm_isdst = dst;
        reading[dst] = mktime(&t);
        std::tm back{};
        localtime_r(&reading[dst], &back);
        if (wall_key(back) == target && (!any || reading[dst] < found)) found = reading[dst], any = true;
    }
    if (any) return found;
    std::time_t lo = std::min(reading[0], reading[1]), hi = std::max(reading[0], reading[1]);
    while (hi - lo > 1) {
        const std::time_t mid = lo + (hi - lo) / 2;
        std::tm at{};
        localtime_r(&mid, &at);
        (wall_key(at) >= target ? hi : lo) = mid;
    }
    return hi;
}

}  // namespace

schedule load_schedule(const std::filesystem::path& file, const std::vector<std::string>& scenes) {
    const std::string name = file.string();
    std::ifstream in(file, std::ios::binary);
    if (!in) throw engine::load_error(name + ": cannot be read");
    json j;
    try {
        j = json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
    } catch (const json::exception& e) {
        throw engine::load_error(name + ": not JSON: " + e.what());
    }
    const auto fail = [&](const std::string& where, const std::string& what) {
        throw engine::load_error(name + ": " + where + ": " + what);
    };
    if (!j.is_object() || !j.contains("windows") || !j["windows"].is_array())
        fail("windows", "expected an array of {\"on\": \"HH:MM\", \"off\": \"HH:MM\"}");
    for (const auto& [key, v] : j.items())
        if (key != "windows" && key != "$schema") fail(key, "unknown key");
    schedule s;
    for (std::size_t i = 0; i < j["windows"].size(); ++i) {
        const json& w = j["windows"][i];
        const std::string at = "windows[" + std::to_string(i) + "]";
        if (!w.is_object()) fail(at, "expected an object");
        schedule_window sw;
        for (const auto& [key, v] : w.items()) {
            if (key == "on" || key == "off") {
                const int m = read_time(v);
                if (m < 0) fail(at + "." + key, "expected a time HH:MM from 00:00 to 23:59, got " + v.dump());
                (key == "on" ? sw.on : sw.off) = m;
            } else if (key == "scene") {
                const auto named =
                    v.is_string() ? std::find(scenes.begin(), scenes.end(), v.get<std::string>()) : scenes.end();
                if (named != scenes.end())
                    sw.scene = static_cast<int>(named - scenes.begin());
                else if (v.is_number_integer() && v.get<long long>() >= 0 &&
                         v.get<long long>() < static_cast<long long>(scenes.size()))
                    sw.scene = v.get<int>();
                else
                    fail(at + ".scene", "no scene " + v.dump() + " in the build");
            } else {
                fail(at + "." + key, "unknown key");
            }
        }
        if (!w.contains("on") || !w.contains("off")) fail(at, "needs both \"on\" and \"off\"");
        if (sw.on == sw.off) fail(at, "\"on\" and \"off\" are the same time");
        s.windows.push_back(sw);
    }
    return s;
}

schedule_state schedule_at(const schedule& s, std::time_t t) {
    std::tm today{};
    localtime_r(&t, &today);
    schedule_state state;
    bool any = false;
    // A window that started the day before yesterday may end yesterday, so three days back.
    for (int day = -2; day <= 0; ++day)
        for (const schedule_window& w : s.windows) {
            const std::time_t on = local_instant(today, day, w.on);
            const std::time_t off = local_instant(today, day + (w.off < w.on ? 1 : 0), w.off);
            for (const auto& [when, is_on] : {std::pair{on, true}, std::pair{off, false}})
                if (when <= t && (!any || when > state.since || (when == state.since && is_on))) {
                    any = true;
                    state = {is_on, is_on ? &w : nullptr, when};
                }
        }
    return state;
}

}  // namespace app
