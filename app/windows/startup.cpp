// What the Windows program sets up before main: standard output in binary mode, so a trace or a
// check list holds the same bytes as on the other systems (no line ends turned into CR LF), and
// the console told that our text is UTF-8. The manifest beside this file makes the command line
// and the narrow file names UTF-8 too.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

namespace {

const bool set_up = [] {
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::SetConsoleOutputCP(CP_UTF8);
    return true;
}();

}  // namespace
