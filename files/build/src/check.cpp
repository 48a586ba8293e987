// The static check of a loaded build: for each component, what its type says it will look up
// (its own renderer, named objects with renderers, scenes to load) against what the scene has.
// It reads descriptions only; nothing is constructed or run.
#include "files/check.hpp"

#include <algorithm>
#include <set>
#include <string_view>
#include <unordered_map>

#include "engine/scene.hpp"
#include "files/quote.hpp"

namespace engine {
namespace {

// For each name, the first active object so named, and whether an inactive one exists.
struct name_lookup {
    struct entry {
        const object_desc* first_active = nullptr;
        bool some_inactive = false;
    };
    std::unordered_map<std::string_view, entry> names;

    explicit name_lookup(const scene_desc& s) {
        for (const auto& o : s.objects) {
            entry& e = names[o.name];
            if (!o.active)
                e.some_inactive = true;
            else if (!e.first_active)
                e.first_active = &o;
        }
    }
    const entry* find(std::string_view n) const {
        const auto it = names.find(n);
        return it == names.end() ? nullptr : &it->second;
    }
};

}  // namespace

std::vector<std::string> check_build(const build& b) {
    std::vector<std::string> problems;
    // Asked of a probe made with the component's stored values, as they may shape what it needs.
    const auto needs_of = [](const component_desc& c) {
        scene_needs n;
        c.type->describe_needs(*make_probe(c), n);
        return n;
    };
    const std::size_t scene_count = b.scenes.size();

    for (const scene_desc& s : b.scenes) {
        const name_lookup lookup(s);
        for (const object_desc& o : s.objects) {
            for (const component_desc& c : o.components) {
                if (!c.type || !c.type->describe_needs) continue;
                const scene_needs n = needs_of(c);
                const std::string who = s.path + ": " + in_quotes(o.name) + " (" + c.type->name + "): ";

                // Scene loads are reached through buttons, which work on inactive objects too.
                for (int index : n.scenes_loaded)
                    if (index < 0 || static_cast<std::size_t>(index) >= scene_count)
                        problems.push_back(who + "loads scene " + std::to_string(index) + ", but the build has " +
                                           std::to_string(scene_count) + (scene_count == 1 ? " scene" : " scenes"));

                if (!o.active) continue;  // no per-frame call, so no lookups
                if (n.own_sprite_renderer && !o.renderer)
                    problems.push_back(who + "its own object has no sprite renderer");
                const std::vector<std::string>& names = n.objects_with_renderer;
                for (std::size_t i = 0; i < names.size(); ++i) {
                    const std::string& name = names[i];
                    const name_lookup::entry* e = lookup.find(name);
                    if (!e || !e->first_active) {
                        // A run of missing lights (a string whose lights were never made) is one line.
                        std::size_t last = i;
                        while (last + 1 < names.size() && !lookup.find(names[last + 1])) ++last;
                        if (last > i) {
                            problems.push_back(who + "no active objects named " + in_quotes(name) + " to " +
                                               in_quotes(names[last]) + " (" + std::to_string(last - i + 1) +
                                               " of its " + std::to_string(names.size()) + " lights)");
                            i = last;
                            continue;
                        }
                        std::string p = who + "no active object named " + in_quotes(name);
                        if (e && e->some_inactive) p += " (an object so named is inactive)";
                        problems.push_back(std::move(p));
                    } else if (!e->first_active->renderer) {
                        problems.push_back(who + "object " + in_quotes(name) + " has no sprite renderer");
                    }
                }
            }
        }
    }
    return problems;
}

namespace {

// The index that `name` gives after `prefix` (decimal, no sign, no leading zero), or -1.
long long index_after(std::string_view name, std::string_view prefix) {
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return -1;
    const std::string_view digits = name.substr(prefix.size());
    if (digits.size() > 12 || (digits.size() > 1 && digits[0] == '0')) return -1;
    long long v = 0;
    for (char ch : digits) {
        if (ch < '0' || ch > '9') return -1;
        v = v * 10 + (ch - '0');
    }
    return v;
}

// Warnings about one component's lights: colours it replaces, lights past its count.
void warn_about_lights(const scene_desc& s, const object_desc& o, const component_desc& c, const scene_needs& n,
                       std::vector<std::string>& out) {
    const std::vector<std::string>& names = n.objects_with_renderer;
    if (names.empty() || names[0].empty() || names[0].back() != '0') return;
    const std::string who = s.path + ": " + in_quotes(o.name) + " (" + c.type->name + "): ";
    const std::string prefix = names[0].substr(0, names[0].size() - 1);
    const auto count = static_cast<long long>(names.size());
    const std::set<std::string_view> driven(names.begin(), names.end());
    std::size_t tinted = 0;
    long long lo = -1, hi = -1;
    for (const object_desc& x : s.objects) {
        if (x.renderer && driven.count(x.name)) {
            const color& t = x.renderer->tint;
            const bool plain =
                (t.r == 1.0f && t.g == 1.0f && t.b == 1.0f) || (t.r == 255.0f && t.g == 255.0f && t.b == 255.0f);
            if (!plain) ++tinted;
        }
        const long long k = index_after(x.name, prefix);
        if (k >= count) {
            lo = lo < 0 ? k : std::min(lo, k);
            hi = std::max(hi, k);
        }
    }
    if (tinted > 0)
        out.push_back(who + std::to_string(tinted) + (tinted == 1 ? " light has" : " lights have") +
                      " a \"color\" whose red, green and blue it replaces with its own as it runs (a light_string's "
                      "\"palette\" colours its lights)");
    if (lo >= 0)
        out.push_back(who + in_quotes(prefix + std::to_string(lo)) +
                      (hi > lo ? " to " + in_quotes(prefix + std::to_string(hi)) + " are" : " is") + " past its " +
                      std::to_string(count) + " lights: it never lights " + (hi > lo ? "them" : "it") +
                      " (a light_string's \"count\" takes any number of lights)");
}

}  // namespace

std::vector<std::string> check_warnings(const build& b) {
    std::vector<std::string> out;
    for (const scene_desc& s : b.scenes)
        for (const object_desc& o : s.objects)
            for (const component_desc& c : o.components) {
                if (!o.active || !c.type || !c.type->describe_needs) continue;
                scene_needs n;
                c.type->describe_needs(*make_probe(c), n);
                warn_about_lights(s, o, c, n, out);
            }
    return out;
}

}  // namespace engine
