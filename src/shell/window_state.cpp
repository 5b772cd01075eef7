#include "shell/window_state.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include "base/json_io.h"
#include "base/utf8.h"

namespace vellorand::shell {

namespace {
constexpr std::string_view kRecord = "WindowState";
}

Result<WindowStateMap> load_window_state(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return WindowStateMap{};
  std::ifstream in(file, std::ios::binary);
  if (!in) return Err{"cannot read " + utf8::from_path(file)};
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  try {
    auto doc = json::parse_strict(text);
    if (!doc.is_object()) return Err{utf8::from_path(file) + ": not a JSON object"};
    WindowStateMap out;
    for (const auto& [label, value] : doc.items()) {
      json::RecordReader r(value, std::string(kRecord),
                           {"width", "height", "x", "y", "maximized", "visible", "decorated", "fullscreen"});
      SavedWindowState s;
      s.size = {r.required<std::uint32_t>("width"), r.required<std::uint32_t>("height")};
      s.position = {r.required<std::int32_t>("x"), r.required<std::int32_t>("y")};
      s.maximized = r.value_or<bool>("maximized", false);
      s.visible = r.value_or<bool>("visible", true);
      s.decorated = r.value_or<bool>("decorated", true);
      s.fullscreen = r.value_or<bool>("fullscreen", false);
      out.emplace(label, s);
    }
    return out;
  } catch (const json::JsonError& e) {
    return Err{utf8::from_path(file) + ": " + e.what()};
  }
}

Result<void> save_window_state(const std::filesystem::path& file, const WindowStateMap& states) {
  // Written member by member: the labels come sorted and unique, and an ordered document would look
  // each one up among those before it.
  std::string text = "{";
  for (const auto& [label, s] : states) {
    const json::OrderedJson record = {{"width", s.size.width},    {"height", s.size.height},
                                      {"x", s.position.x},        {"y", s.position.y},
                                      {"maximized", s.maximized}, {"visible", s.visible},
                                      {"decorated", s.decorated}, {"fullscreen", s.fullscreen}};
    if (text.size() > 1) text += ',';
    text += json::to_text(json::Json(label)) + ':' + json::to_text(record);
  }
  text += '}';
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  auto tmp = file;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.good()) return Err{"cannot write " + utf8::from_path(tmp)};
  }
  std::filesystem::rename(tmp, file, ec);
  if (ec) return Err{"cannot replace " + utf8::from_path(file) + ": " + ec.message()};
  return {};
}

}  // namespace vellorand::shell
