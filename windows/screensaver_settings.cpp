// The screensaver's settings: read and written with the registry functions, asked for with a
// dialog from the resources (lightshow_scr.rc).
#include "screensaver_settings.hpp"

#include "screensaver_resources.h"

namespace lightshow_saver {
namespace {

constexpr wchar_t key_path[] = L"Software\\lightshow\\Screensaver";
// Paired with speed_names by index, and the dialog's speed rows are added in that order: row 0 is
// 50, row 2 is 200. A change to one array needs the same change in the other and in the literal 3s
// in dialog_proc.
constexpr int speeds[] = {50, 100, 200};
constexpr const wchar_t* speed_names[] = {L"Half speed", L"Normal", L"Double speed"};

// Borrowed pointers into ask()'s arguments; they stay valid because the dialog is modal and ask()
// returns only after it closes.
struct dialog_state {
    settings* chosen;
    const std::vector<std::wstring>* scenes;
};

// A value of another type, or one too big for a DWORD, counts as absent. `out` may have been
// overwritten even then, so use it only on true.
bool read_dword(HKEY key, const wchar_t* name, DWORD& out) {
    DWORD type = 0, size = sizeof out;
    return ::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&out), &size) == ERROR_SUCCESS &&
           type == REG_DWORD;
}

INT_PTR CALLBACK dialog_proc(HWND dialog, UINT msg, WPARAM wp, LPARAM lp) {
    // Null until WM_INITDIALOG stores it, as Windows sends some messages earlier.
    auto* d = reinterpret_cast<dialog_state*>(::GetWindowLongPtrW(dialog, DWLP_USER));
    switch (msg) {
        case WM_INITDIALOG: {
            d = reinterpret_cast<dialog_state*>(lp);
            ::SetWindowLongPtrW(dialog, DWLP_USER, lp);
            settings* s = d->chosen;
            const HWND scene = ::GetDlgItem(dialog, IDC_SCENE), speed = ::GetDlgItem(dialog, IDC_SPEED);
            for (const std::wstring& n : *d->scenes)
                ::SendMessageW(scene, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(n.c_str()));
            for (const wchar_t* n : speed_names) ::SendMessageW(speed, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(n));
            ::SendMessageW(scene, CB_SETCURSEL, static_cast<WPARAM>(s->scene), 0);
            // A speed not in the table selects row 1, Normal.
            int at = 1;
            for (int i = 0; i < 3; ++i)
                if (speeds[i] == s->speed) at = i;
            ::SendMessageW(speed, CB_SETCURSEL, static_cast<WPARAM>(at), 0);
            return TRUE;
        }
        case WM_COMMAND:
            if (LOWORD(wp) == IDOK) {
                const LRESULT scene = ::SendDlgItemMessageW(dialog, IDC_SCENE, CB_GETCURSEL, 0, 0);
                const LRESULT speed = ::SendDlgItemMessageW(dialog, IDC_SPEED, CB_GETCURSEL, 0, 0);
                // With no row selected the index is CB_ERR (-1), as when the scene list is empty;
                // the old setting then stays.
                if (scene >= 0 && scene < static_cast<LRESULT>(d->scenes->size()))
                    d->chosen->scene = static_cast<int>(scene);
                if (speed >= 0 && speed < 3) d->chosen->speed = speeds[speed];
                ::EndDialog(dialog, IDOK);
                return TRUE;
            }
            // Nothing was written to the settings before OK, so cancelling leaves them as they
            // were.
            if (LOWORD(wp) == IDCANCEL) {
                ::EndDialog(dialog, IDCANCEL);
                return TRUE;
            }
            break;
        default:
            break;
    }
    return FALSE;
}

}  // namespace

settings load(int scenes) {
    settings s;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, key_path, 0, KEY_READ, &key) != ERROR_SUCCESS) return s;
    DWORD v = 0;
    // Compared unsigned: with 4 scenes a stored 3 is taken and 4 is not, and with 0 scenes the
    // default stays.
    if (read_dword(key, L"scene", v) && v < static_cast<DWORD>(scenes)) s.scene = static_cast<int>(v);
    if (read_dword(key, L"speed", v))
        for (const int known : speeds)
            if (static_cast<int>(v) == known) s.speed = known;
    ::RegCloseKey(key);
    return s;
}

bool store(const settings& s) {
    HKEY key = nullptr;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, key_path, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    const DWORD scene = static_cast<DWORD>(s.scene), speed = static_cast<DWORD>(s.speed);
    // The scene goes first; if it fails the speed is not tried, and if the speed fails the new
    // scene stays stored.
    const bool ok = ::RegSetValueExW(key, L"scene", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&scene),
                                     sizeof scene) == ERROR_SUCCESS &&
                    ::RegSetValueExW(key, L"speed", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&speed),
                                     sizeof speed) == ERROR_SUCCESS;
    ::RegCloseKey(key);
    return ok;
}

bool ask(HWND parent, settings& s, const std::vector<std::wstring>& scene_names) {
    dialog_state d{&s, &scene_names};
    // Returns what dialog_proc gave EndDialog; a dialog that could not be created gives 0 or -1,
    // so that reads as not OK.
    return ::DialogBoxParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_SETTINGS), parent, dialog_proc,
                             reinterpret_cast<LPARAM>(&d)) == IDOK;
}

const char* speed_text(const settings& s) { return s.speed == 50 ? "0.5" : s.speed == 200 ? "2" : "1"; }

}  // namespace lightshow_saver
