// `lightshow scenes`: what a build holds, for someone about to make a lights file or a command
// line: each scene's index and name (what --scene takes), its size, its buttons and where they
// lead, its light chains and strings, and the light names a lights file can map.
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "commands.hpp"
#include "engine/build.hpp"
#include "engine/registry.hpp"
#include "engine/scene.hpp"
#include "files/quote.hpp"

namespace app {
namespace {

// Light names as a lights file gives them: a prefix and a range of indices ("drita 0-33").
std::vector<std::string> light_ranges(const std::vector<std::string>& names) {
    // The map orders the output by prefix, not by first appearance; names without a usable index
    // follow in the order given.
    std::map<std::string, std::vector<int>> by_prefix;
    std::vector<std::string> plain;
    for (const std::string& n : names) {
        std::size_t digits = n.size();
        while (digits > 0 && n[digits - 1] >= '0' && n[digits - 1] <= '9') --digits;
        // A name with no trailing digits, or with more than nine, is kept whole: nine digits reach
        // at most 999999999, which fits an int, so std::stoi cannot overflow.
        if (digits == n.size() || n.size() - digits > 9)
            plain.push_back(n);
        else
            by_prefix[n.substr(0, digits)].push_back(std::stoi(n.substr(digits)));
    }
    std::vector<std::string> out;
    for (auto& [prefix, indices] : by_prefix) {
        std::sort(indices.begin(), indices.end());
        // std::unique drops only neighbouring duplicates, hence the sort first; a repeated index
        // would also break a run in the search below.
        indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
        std::string text = engine::in_quotes(prefix) + " ";
        // Each pass takes one run of consecutive indices, i its start and j its end: 0,1,2,5,7,8
        // gives "0-2", then ",5", then ",7-8". A run of one is written without a dash.
        for (std::size_t i = 0; i < indices.size();) {
            std::size_t j = i;
            while (j + 1 < indices.size() && indices[j + 1] == indices[j] + 1) ++j;
            text += (i ? "," : "") + std::to_string(indices[i]) + (j > i ? "-" + std::to_string(indices[j]) : "");
            i = j + 1;
        }
        out.push_back(text);
    }
    for (const std::string& n : plain) out.push_back(engine::in_quotes(n));
    return out;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string s;
    for (const std::string& p : parts) s += (s.empty() ? "" : ", ") + p;
    return s;
}

// Button and chain lines come out in object order during a single walk, while the light names
// gather for the closing line. The index must be below b.scenes.size().
void list_scene(const engine::build& b, std::size_t index) {
    const engine::scene_desc& s = b.scenes[index];
    const auto size_text = [](engine::vec2 v) {
        // The casts drop any fraction: 540.9 is shown as 540.
        return std::to_string(static_cast<int>(v.x)) + "x" + std::to_string(static_cast<int>(v.y));
    };
    std::cout << index << "  " << engine::scene_name(s) << "  " << s.path << "  " << size_text(s.reference_size) << ", "
              << s.objects.size() << " objects\n";
    // Pooled over all the scene's components, so chains that share a prefix merge: 0-33 and 34-40
    // become 0-40.
    std::vector<std::string> lights;
    for (const engine::object_desc& o : s.objects) {
        if (o.button) {
            const engine::button_desc& bt = *o.button;
            std::string to;
            // The button's target is a pair of indices into this same scene, object first, then
            // component; both must be in range.
            const engine::component_desc& c = s.objects[bt.target_object].components[bt.target_component];
            // A target whose type describes no needs leaves `to` empty, and the button is still
            // listed.
            if (c.type && c.type->describe_needs) {
                engine::scene_needs n;
                c.type->describe_needs(*engine::make_probe(c), n);
                for (int k : n.scenes_loaded)
                    to += " -> scene " + std::to_string(k) +
                          (k >= 0 && static_cast<std::size_t>(k) < b.scenes.size()
                               ? " (" + engine::scene_name(b.scenes[static_cast<std::size_t>(k)]) + ")"
                               : std::string(" (not in the build)"));
            }
            std::cout << "   button " << engine::in_quotes(o.name) << ", label " << engine::in_quotes(bt.label) << to
                      << "\n";
        }
        for (const engine::component_desc& c : o.components) {
            if (!c.type || !c.type->describe_needs) continue;
            engine::scene_needs n;
            c.type->describe_needs(*engine::make_probe(c), n);
            if (n.objects_with_renderer.empty()) continue;
            // The count takes the names as they come, repeats included, while the ranges show a
            // repeated index once.
            std::cout << "   " << c.type->name << " on " << engine::in_quotes(o.name) << ": "
                      << n.objects_with_renderer.size() << " lights, " << joined(light_ranges(n.objects_with_renderer))
                      << (o.active ? "" : " (inactive: it does not run)") << "\n";
            // Lights of inactive objects are added too, so the closing line covers chains that do
            // not run.
            lights.insert(lights.end(), n.objects_with_renderer.begin(), n.objects_with_renderer.end());
        }
    }
    if (!lights.empty()) std::cout << "   lights for a lights file: " << joined(light_ranges(lights)) << "\n";
}

int run_scenes(const std::string& file, const std::string& build) {
    const engine::build b = load_chosen_build(file, build);
    std::cout << b.file.string() << ": " << b.scenes.size() << (b.scenes.size() == 1 ? " scene\n" : " scenes\n");
    for (std::size_t i = 0; i < b.scenes.size(); ++i) list_scene(b, i);
    return 0;
}

}  // namespace

void add_scenes_command(CLI::App& root, command& chosen) {
    // Shared ownership keeps both strings alive after this function returns: parsing fills them,
    // and the stored command reads them later.
    auto file = std::make_shared<std::string>();
    auto build = std::make_shared<std::string>();
    CLI::App* sub = root.add_subcommand(
        "scenes", "List a build's scenes: index and name (what --scene takes), buttons, chains and light names.");
    add_file_argument(*sub, *file);
    add_build_option(*sub, *build);
    // The callback only stores the command, so nothing is loaded or printed until the caller runs
    // `chosen`, which is held by reference and must outlive the parse.
    sub->callback([file, build, &chosen] { chosen = [file, build] { return run_scenes(*file, *build); }; });
}

}  // namespace app
