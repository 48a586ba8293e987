// The address conversions (inet_pton, ntohl) the HTTP server's access check calls, from Winsock:
// the Windows build only.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
