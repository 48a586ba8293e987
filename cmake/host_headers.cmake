# Header-only libraries from the host's Debian packages (nlohmann-json3-dev, libcli11-dev,
# libstb-dev), made visible to a cross compiler (emscripten for the web page, mingw-w64 for
# Windows) without the rest of /usr/include, whose C library headers are the host's.
set(host_headers "${CMAKE_BINARY_DIR}/host_headers")
file(MAKE_DIRECTORY "${host_headers}")
foreach(dir nlohmann stb CLI)
  if(NOT EXISTS "/usr/include/${dir}")
    message(FATAL_ERROR "/usr/include/${dir} is missing: install nlohmann-json3-dev, libcli11-dev and libstb-dev")
  endif()
  file(CREATE_LINK "/usr/include/${dir}" "${host_headers}/${dir}" SYMBOLIC)
endforeach()
include_directories(SYSTEM "${host_headers}")
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
add_library(CLI11::CLI11 INTERFACE IMPORTED)
set(LIGHTSHOW_STB_INCLUDE_DIR "${host_headers}" CACHE PATH "where stb/ is found")
