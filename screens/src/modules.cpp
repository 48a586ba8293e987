// Finding and loading the screen driver modules. They sit beside the program in the build tree
// and in the library folder once installed; each is loaded once, when a command first opens a
// screen of its kind, and stays loaded for the rest of the run.
#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "module_entry.hpp"
#include "screens/screen.hpp"

namespace platform {
namespace {

std::filesystem::path program_folder() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : self.parent_path();
}

// The module `name` loaded, or null with `why` saying where it was looked for and what failed.
void* load_module(const char* name, std::string& why) {
    const std::filesystem::path here = program_folder();
    const std::vector<std::filesystem::path> places = {here / name, here / LIGHTSHOW_MODULE_DIR_FROM_PROGRAM / name};
    std::string tried;
    for (const std::filesystem::path& p : places) {
        std::error_code ec;
        if (!std::filesystem::exists(p, ec)) continue;
        if (void* m = ::dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL)) return m;
        const char* e = ::dlerror();
        why = "cannot load the window driver: " + std::string(e ? e : p.string());
        return nullptr;
    }
    why = "the window driver " + std::string(name) + " is not installed beside the program (" + here.string() + ")";
    return nullptr;
}

// The entry `entry` of module `name`, loading the module on first use; null with `why` set.
void* module_entry(const char* name, const char* entry, std::string& why) {
    static std::vector<std::pair<std::string, void*>> loaded;
    void* module = nullptr;
    for (const auto& [n, m] : loaded)
        if (n == name) module = m;
    if (!module) {
        if (!(module = load_module(name, why))) return nullptr;
        loaded.emplace_back(name, module);
    }
    void* e = ::dlsym(module, entry);
    if (!e) why = std::string("the window driver ") + name + " has no entry " + entry;
    return e;
}

}  // namespace

std::unique_ptr<screen> open_window(const window_request& request, std::string& why) {
    auto entry = reinterpret_cast<detail::open_window_entry>(
        module_entry(detail::sdl_window_module, detail::sdl_window_entry, why));
    return std::unique_ptr<screen>(entry ? entry(&request, &why) : nullptr);
}

std::unique_ptr<screen> open_x11_window(const x11_request& request, std::string& why) {
    auto entry = reinterpret_cast<detail::open_x11_entry>(
        module_entry(detail::x11_window_module, detail::x11_window_entry, why));
    return std::unique_ptr<screen>(entry ? entry(&request, &why) : nullptr);
}

std::unique_ptr<screen> open_wayland_background(const wayland_request& request, std::string& why) {
    auto entry =
        reinterpret_cast<detail::open_wayland_entry>(module_entry(detail::wayland_module, detail::wayland_entry, why));
    return std::unique_ptr<screen>(entry ? entry(&request, &why) : nullptr);
}

}  // namespace platform
