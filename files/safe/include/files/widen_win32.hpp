// UTF-8 text (every path and message of ours) as the wide characters Windows' own calls take.
// Windows only.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace engine::detail {

inline std::wstring widen(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
    return w;
}

}  // namespace engine::detail
