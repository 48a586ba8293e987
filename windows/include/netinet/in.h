// The socket address types lights/sender.hpp holds, from Winsock: the Windows build only, where
// the senders are not built (lights/src/unavailable_win32.cpp says so).
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
