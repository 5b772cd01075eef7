# The Windows program's libraries: static MinGW-w64 builds in the prefix of scripts/build-win32-deps,
# found through its pkg-config files only (never the build machine's). The target has the same name as
# the Linux one, so the rest of the build does not care which it links.
set(VELLORAND_WIN32_DEPS "" CACHE PATH "Prefix of scripts/build-win32-deps (its last output line)")
if(NOT EXISTS ${VELLORAND_WIN32_DEPS}/lib/pkgconfig)
  message(FATAL_ERROR "VELLORAND_WIN32_DEPS (${VELLORAND_WIN32_DEPS}) is not a prefix of "
                      "scripts/build-win32-deps: run it and pass its last output line")
endif()
set(ENV{PKG_CONFIG_LIBDIR} ${VELLORAND_WIN32_DEPS}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
# The libraries pkg-config names lie under the prefix, which the toolchain's root path must include.
list(APPEND CMAKE_FIND_ROOT_PATH ${VELLORAND_WIN32_DEPS})
# Static archives only: the import library of a DLL (libwinpthread's, named by -lpthread) would make the
# program need that DLL beside it.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(WIN32_DEPS REQUIRED IMPORTED_TARGET
  libcurl sqlite3 opus ogg mp3lame sndfile portaudio-2.0 hidapi libzip libpng libbrotlienc libbrotlidec
  libcrypto nlohmann_json spdlog fmt cpp-httplib zlib)

add_library(vellorand_deps INTERFACE)
# libopus's build turns on _FORTIFY_SOURCE, whose checked copies (__memcpy_chk) MinGW-w64 keeps in libssp.
target_link_libraries(vellorand_deps INTERFACE PkgConfig::WIN32_DEPS Threads::Threads ssp)
