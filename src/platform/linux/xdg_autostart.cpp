#include "platform/linux/xdg_autostart.h"

#include <cerrno>
#include <fstream>
#include <system_error>

#include "platform/linux/errno_error.h"

namespace vellorand::platform::linux_host {
namespace {

// The value name becomes a file name: keep it to characters that cannot leave the folder.
bool is_safe_entry_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool has_line_break(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

std::string quote_exec_argument(std::string_view arg) {
  static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string out;
  const bool quote = arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos;
  if (quote) out.push_back('"');
  for (char c : arg) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out.push_back('\\');
    if (c == '%') out.push_back('%');  // field codes start with '%'
    out.push_back(c);
  }
  if (quote) out.push_back('"');
  return out;
}

OsError filesystem_error(const std::error_code& ec) {
  return errno_error(ec.value());
}

}  // namespace

std::string desktop_exec_line(std::string_view program, const std::vector<std::string>& arguments) {
  std::string line = quote_exec_argument(program);
  for (const auto& arg : arguments) {
    line.push_back(' ');
    line += quote_exec_argument(arg);
  }
  // Exec is a string value: its backslashes are escaped once more.
  std::string escaped;
  for (char c : line) {
    if (c == '\\') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return escaped;
}

std::optional<std::filesystem::path> XdgAutostart::autostart_dir() {
  if (auto xdg = env_("XDG_CONFIG_HOME"); xdg && !xdg->empty() && std::filesystem::path(*xdg).is_absolute()) {
    return std::filesystem::path(*xdg) / "autostart";
  }
  if (auto home = env_("HOME"); home && !home->empty())
    return std::filesystem::path(*home) / ".config/autostart";
  return std::nullopt;
}

bool XdgAutostart::exists(std::string_view name) {
  if (!is_safe_entry_name(name)) return false;
  auto dir = autostart_dir();
  if (!dir) return false;
  std::error_code ec;
  return std::filesystem::is_regular_file(*dir / (std::string(name) + ".desktop"), ec);
}

OsStatus XdgAutostart::set(std::string_view name, std::string_view program,
                           const std::vector<std::string>& arguments) {
  if (!is_safe_entry_name(name) || has_line_break(program)) return os_error(kErrorInvalidParameter);
  for (const auto& arg : arguments) {
    if (has_line_break(arg)) return os_error(kErrorInvalidParameter);
  }
  auto dir = autostart_dir();
  if (!dir) return os_error(kErrorFileNotFound);
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) return filesystem_error(ec);

  const std::string entry = "[Desktop Entry]\nType=Application\nName=" + std::string(name) +
                            "\nExec=" + desktop_exec_line(program, arguments) +
                            "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  const auto final_path = *dir / (std::string(name) + ".desktop");
  auto temp_path = final_path;
  temp_path += ".tmp";
  {
    std::ofstream out(temp_path, std::ios::binary | std::ios::trunc);
    if (!out) return errno_error(errno != 0 ? errno : EACCES);
    out << entry;
    out.flush();
    if (!out) {
      std::filesystem::remove(temp_path, ec);
      return errno_error(EIO);
    }
  }
  std::filesystem::rename(temp_path, final_path, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(temp_path, ignored);
    return filesystem_error(ec);
  }
  return {};
}

OsStatus XdgAutostart::remove(std::string_view name) {
  if (!is_safe_entry_name(name)) return os_error(kErrorInvalidParameter);
  auto dir = autostart_dir();
  if (!dir) return os_error(kErrorFileNotFound);
  std::error_code ec;
  const bool removed = std::filesystem::remove(*dir / (std::string(name) + ".desktop"), ec);
  if (ec) return filesystem_error(ec);
  if (!removed) return os_error(kErrorFileNotFound);
  return {};
}

}  // namespace vellorand::platform::linux_host
