// The screensaver's settings, where Windows screensavers keep theirs: the registry, under
// HKEY_CURRENT_USER\Software\lightshow\Screensaver ("scene": the shipped build's scene from 0,
// "speed": percent of the show's pace, 50, 100 or 200), and the small dialog that sets them.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace lightshow_saver {

struct settings {
    int scene = 0;    // the shipped build's scene, from 0
    int speed = 100;  // percent of the show's own pace
};

// What is stored, or the defaults; a value out of range (a scene past `scenes`) is the default.
settings load(int scenes);
bool store(const settings& s);  // false when the registry would not take it
// The dialog, listing the scenes by these names; true when OK was pressed (s then holds the choice).
bool ask(HWND parent, settings& s, const std::vector<std::wstring>& scene_names);
const char* speed_text(const settings& s);  // as play's --speed takes it

}  // namespace lightshow_saver
