// What the tests' own Windows programs (dictation_window, shell_driver) share: UTF-8 and UTF-16 at their
// edges, answers as JSON text, one line at a time to standard output, and keys typed with SendInput.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace vellorand::test_driver {

std::wstring widen(const std::string& text);
std::string narrow(const std::wstring& text);
// A JSON string of UTF-8 text.
std::string quoted(const std::string& text);
// One line to standard output, written whole and at once (the test reads it line by line); any thread.
void answer(const std::string& line);
// A key press or release by virtual key, its scan code filled in too (Wine 8 reads the key from it).
INPUT key_input(WORD vk, bool up);
// Sends all of them; false when SendInput took fewer.
bool send_inputs(std::vector<INPUT> inputs);

}  // namespace vellorand::test_driver
