# Every library the program links, gathered behind one interface target.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(spdlog REQUIRED)
find_package(fmt REQUIRED)
find_package(OpenSSL 3 REQUIRED)


pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(SQLITE REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(OPUS REQUIRED IMPORTED_TARGET opus)
pkg_check_modules(OGG REQUIRED IMPORTED_TARGET ogg)
pkg_check_modules(HIDAPI REQUIRED IMPORTED_TARGET hidapi-hidraw)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
# The duration of audio files libsndfile cannot open (M4A, WebM, WMA, ...). Only its headers are used
# at build time: the library is loaded when the first such file is probed (src/audio/duration_probe.cpp).
pkg_check_modules(AVFORMAT REQUIRED libavformat libavcodec libavutil)
pkg_check_modules(PORTAUDIO REQUIRED IMPORTED_TARGET portaudio-2.0)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # ALSA's configuration is trimmed before PortAudio lists devices (src/audio/playback_only_devices_posix.cpp).
  pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)
endif()
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
find_library(MP3LAME_LIBRARY mp3lame REQUIRED)
find_path(MP3LAME_INCLUDE_DIR lame/lame.h REQUIRED)

add_library(vellorand_deps INTERFACE)
target_include_directories(vellorand_deps SYSTEM INTERFACE ${MP3LAME_INCLUDE_DIR} ${AVFORMAT_INCLUDE_DIRS})
target_link_libraries(vellorand_deps INTERFACE
  nlohmann_json::nlohmann_json spdlog::spdlog fmt::fmt OpenSSL::SSL OpenSSL::Crypto
  PkgConfig::CURL PkgConfig::SQLITE PkgConfig::OPUS PkgConfig::OGG PkgConfig::HIDAPI PkgConfig::LIBZIP
  PkgConfig::SNDFILE PkgConfig::PORTAUDIO PkgConfig::BROTLI PkgConfig::LIBSECRET PkgConfig::ICU
  PkgConfig::PNG ${MP3LAME_LIBRARY} ${CMAKE_DL_LIBS}
  Threads::Threads)
if(TARGET PkgConfig::ALSA)
  target_link_libraries(vellorand_deps INTERFACE PkgConfig::ALSA)
endif()
# The loopback HTTP server of the IPC bridge (and of the fake service).
target_link_libraries(vellorand_deps INTERFACE PkgConfig::HTTPLIB)
