// The static check of a loaded build: for each component, what its type says it will look up
// (its own renderer, named objects with renderers, scenes to load) against what the scene has.
// It reads descriptions only; nothing is constructed or run.
#include "files/check.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <string_view>
#include <unordered_map>

#include "engine/scene.hpp"
#include "files/load.hpp"
#include "files/quote.hpp"

namespace engine {
namespace fs = std::filesystem;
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
                // A scene on its own has no other scenes: its build's switches are warned about instead.
                for (int index : n.scenes_loaded)
                    if (!b.scene_on_its_own && (index < 0 || static_cast<std::size_t>(index) >= scene_count))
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

// Whether a "$schema" names a file by a relative path (no scheme such as https:, not absolute).
bool relative_reference(std::string_view ref) {
    if (ref.empty() || ref.front() == '/' || ref.front() == '#') return false;
    const std::size_t colon = ref.find(':');
    return colon == std::string_view::npos || ref.find('/') < colon;
}

// A file:// URL for a local path, as editors take "$schema".
std::string file_url(const std::string& path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string url = path.empty() || path.front() != '/' ? "file:///" : "file://";  // C:/... on Windows
    for (unsigned char ch : path) {
        if (std::isalnum(ch) || std::string_view("/-._~:").find(static_cast<char>(ch)) != std::string_view::npos) {
            url += static_cast<char>(ch);
        } else {
            url += '%';
            url += hex[ch >> 4];
            url += hex[ch & 15];
        }
    }
    return url;
}

// A relative "$schema" that names no file from the folder of the file holding it (a file copied
// away from the schemas it named): the file plays as before, but an editor no longer checks it.
void warn_about_schema(const std::string& shown, const fs::path& folder, const std::string& schema,
                       const char* schema_file, std::vector<std::string>& out) {
    const std::string_view ref = std::string_view(schema).substr(0, schema.find('#'));
    if (!relative_reference(ref)) return;
    std::error_code ec;
    if (fs::exists(folder / fs::path(std::string(ref)), ec)) return;
    std::string m = shown + ": \"$schema\" " + in_quotes(schema) +
                    " names no file from its folder, so an editor cannot check the file against it (the file "
                    "itself is fine): ";
    const fs::path shipped =
        fs::weakly_canonical(default_build_file().parent_path() / ".." / "docs" / "schema" / schema_file, ec);
    if (!ec && fs::is_regular_file(shipped, ec))
        m += "write \"$schema\": " + in_quotes(file_url(shipped.generic_string())) +
             ", or copy that schema beside it and name it from there";
    else
        m += std::string("name a ") + schema_file + " from the file's folder (lightshow new writes them into schema/)";
    out.push_back(std::move(m));
}

}  // namespace

std::vector<std::string> check_warnings(const build& b) {
    std::vector<std::string> out;
    if (!b.schema.empty()) warn_about_schema(b.file.string(), b.root, b.schema, "build.schema.json", out);
    for (const scene_desc& s : b.scenes) {
        if (!s.schema.empty())
            warn_about_schema(s.path, (b.root / s.path).parent_path(), s.schema, "scene.schema.json", out);
        for (const object_desc& o : s.objects)
            for (const component_desc& c : o.components) {
                if (!c.type || !c.type->describe_needs) continue;
                scene_needs n;
                c.type->describe_needs(*make_probe(c), n);
                if (b.scene_on_its_own)
                    for (int index : n.scenes_loaded)
                        if (index != 0)
                            out.push_back(s.path + ": " + in_quotes(o.name) + " (" + c.type->name + "): loads scene " +
                                          std::to_string(index) +
                                          ", which a scene played on its own does not have: it does nothing until a "
                                          "build lists this scene with others");
                if (o.active) warn_about_lights(s, o, c, n, out);
            }
    }
    return out;
}

}  // namespace engine
