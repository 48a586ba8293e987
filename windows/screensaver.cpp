// lightshow.scr: the show as a Windows screensaver. Windows runs it as `/s` (full screen over
// every monitor until the mouse moves or a key is pressed), `/p HWND` (drawn into the preview
// window of the screensaver settings, following its size, until that window goes) or `/c[:HWND]`
// and with no argument (the settings: scene and speed, kept in the registry under
// HKEY_CURRENT_USER\Software\lightshow\Screensaver). Any case, `/` or `-`, `/p 1234` or `/p:1234`.
// The show itself is lightshow's own play command, on the window the saver asks for.
#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands.hpp"
#include "screensaver_settings.hpp"
#include "win32_window.hpp"

namespace {

struct saver_args {
    enum { configure, full_screen, preview } mode = configure;
    HWND window = nullptr;  // /p: the preview window; /c: the settings' parent
    bool bad = false;
};

// A window handle as Windows writes it on the command line: decimal.
HWND handle_of(const wchar_t* text) {
    if (!text || !*text) return nullptr;
    wchar_t* end = nullptr;
    const unsigned long long v = std::wcstoull(text, &end, 10);
    if (!end || *end || v == 0) return nullptr;
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(v));
}

saver_args parse(int argc, wchar_t** argv) {
    saver_args a;
    if (argc < 2) return a;
    const wchar_t* arg = argv[1];
    if ((arg[0] != L'/' && arg[0] != L'-') || !arg[1] || (arg[2] && arg[2] != L':')) {
        a.bad = true;
        return a;
    }
    const wchar_t* number = arg[2] == L':' ? arg + 3 : (argc > 2 ? argv[2] : nullptr);
    switch (arg[1] | 0x20) {  // lower case
        case L's':
            a.mode = saver_args::full_screen;
            break;
        case L'p':
            a.mode = saver_args::preview;
            a.window = handle_of(number);
            a.bad = !a.window || !::IsWindow(a.window);
            break;
        case L'c':
            a.window = handle_of(number);
            break;
        default:
            a.bad = true;
    }
    return a;
}

// The play command on the saver's window, at the chosen scene and speed; a screensaver takes no
// input, so its show has no buttons and its scenes take turns.
int play_show(const lightshow_saver::settings& s, HWND preview_in) {
    platform::win32_target t;
    t.kind = preview_in ? platform::win32_target::child : platform::win32_target::every_monitor;
    t.parent = preview_in;
    platform::use_win32_target(t);
    const std::string scene = std::to_string(s.scene);
    std::vector<std::string> words = {"lightshow", "play", "--display", "window",
                                      "--scene",   scene,  "--speed",   lightshow_saver::speed_text(s),
                                      "--saver"};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    return app::lightshow_main(static_cast<int>(words.size()), argv.data());
}

// The shipped build's scenes by name (a scene file's name without .json, first letter capital);
// none when the build cannot be read (the show then says why).
std::vector<std::wstring> scene_names() {
    std::vector<std::wstring> names;
    try {
        for (const engine::scene_desc& scene : app::load_build_option("").scenes) {
            const std::wstring stem = std::filesystem::path(scene.path).stem().wstring();
            names.push_back(stem.empty() ? stem : std::wstring(1, std::towupper(stem[0])) + stem.substr(1));
        }
    } catch (const std::exception&) {}
    return names;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    const saver_args a = parse(argc, argv);
    ::LocalFree(argv);
    if (a.bad) {
        ::MessageBoxW(nullptr, L"Usage: lightshow.scr /s | /p HWND | /c[:HWND]", L"lightshow", MB_OK | MB_ICONWARNING);
        return 2;
    }
    const std::vector<std::wstring> scenes = scene_names();
    lightshow_saver::settings s = lightshow_saver::load(static_cast<int>(scenes.size()));
    switch (a.mode) {
        case saver_args::configure:
            if (lightshow_saver::ask(a.window, s, scenes)) lightshow_saver::store(s);
            return 0;
        case saver_args::full_screen:
            return play_show(s, nullptr);
        case saver_args::preview:
            return play_show(s, a.window);
    }
    return 0;
}
