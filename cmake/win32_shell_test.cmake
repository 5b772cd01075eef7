# The desktop shell's own test under Wine, in-process: a test program of the program's objects (so only
# where vellorand.exe is built), run by scripts/test-win32.
if(NOT VELLORAND_TESTS)
  return()
endif()
file(GLOB VELLORAND_WIN32_SHELL_TEST_SOURCES CONFIGURE_DEPENDS tests/win32/shell/*.cpp)
add_executable(test_shell_win32 ${VELLORAND_WIN32_SHELL_TEST_SOURCES} src/shell/release_identity.cpp)
target_link_libraries(test_shell_win32 PRIVATE vellorand_core gtest_main)
target_include_directories(test_shell_win32 PRIVATE tests)
