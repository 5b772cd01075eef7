#include "updater/update_feed.h"

#include <cctype>
#include <chrono>

namespace vellorand::updater {
namespace {

FeedError invalid(std::string detail) {
  return FeedError{false, "invalid release JSON: " + std::move(detail)};
}

// The text member `key`, none when absent or null; an error text when it has another type.
std::variant<std::optional<std::string>, std::string> optional_text(const json::Json& doc, const char* key) {
  const auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return std::string("`") + key + "` is not a string";
  return std::optional<std::string>(it->get<std::string>());
}

bool digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

std::string two(int value) {
  return std::string(1, static_cast<char>('0' + value / 10)) + static_cast<char>('0' + value % 10);
}

}  // namespace

std::variant<RemoteRelease, FeedError> read_feed(const json::Json& document) {
  if (!document.is_object()) return invalid("the document is not an object");
  RemoteRelease release;
  const auto version = document.find("version");
  if (version == document.end() || !version->is_string())
    return invalid("`version` is missing or not a string");
  release.version_text = version->get<std::string>();
  auto parsed = parse_semver(release.version_text);
  if (!parsed) return invalid("`version` \"" + release.version_text + "\" is not a semantic version");
  release.version = std::move(*parsed);

  auto notes = optional_text(document, "notes");
  if (auto* error = std::get_if<std::string>(&notes)) return invalid(*error);
  release.notes = std::get<0>(notes);
  auto date = optional_text(document, "pub_date");
  if (auto* error = std::get_if<std::string>(&date)) return invalid(*error);
  if (const auto& text = std::get<0>(date)) {
    release.date = format_feed_date(*text);
    if (!release.date) return invalid("`pub_date` \"" + *text + "\" is not an RFC 3339 time");
  }

  const json::Json* entry = &document;
  if (const auto platforms = document.find("platforms"); platforms != document.end()) {
    if (!platforms->is_object()) return invalid("`platforms` is not an object");
    const auto found = platforms->find(std::string(kPlatformKey));
    if (found == platforms->end()) {
      return FeedError{true, "the platform `" + std::string(kPlatformKey) +
                                 "` was not found in the response `platforms` object"};
    }
    if (!found->is_object()) return invalid("the `" + std::string(kPlatformKey) + "` entry is not an object");
    entry = &*found;
  }
  const auto url = entry->find("url");
  const auto signature = entry->find("signature");
  if (url == entry->end() || !url->is_string()) return invalid("`url` is missing or not a string");
  if (signature == entry->end() || !signature->is_string())
    return invalid("`signature` is missing or not a string");
  release.url = url->get<std::string>();
  release.signature = signature->get<std::string>();
  return release;
}

std::optional<std::string> format_feed_date(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!digits(text, 0, 4, year) || text.size() < 20 || text[4] != '-' || !digits(text, 5, 2, month) ||
      text[7] != '-' || !digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't' && text[10] != ' ') ||
      !digits(text, 11, 2, hour) || text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' ||
      !digits(text, 17, 2, second))
    return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(year),
                                         std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  std::size_t at = 19;
  std::string fraction;
  if (at < text.size() && text[at] == '.') {
    ++at;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) fraction += text[at++];
    if (fraction.empty()) return std::nullopt;
  }
  // Nanosecond precision, trailing zeros dropped, at least one digit.
  if (fraction.size() > 9) fraction.resize(9);
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  // Appended, not assigned: GCC 12 at -O3 warns falsely (-Wrestrict) on assigning a literal here.
  if (fraction.empty()) fraction.push_back('0');

  std::string offset;
  const std::string_view zone = text.substr(at);
  int offset_hours = 0, offset_minutes = 0;
  if (zone == "Z" || zone == "z") {
    offset = "+00:00:00";
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digits(zone, 1, 2, offset_hours) &&
             zone[3] == ':' && digits(zone, 4, 2, offset_minutes) && offset_hours <= 23 &&
             offset_minutes <= 59) {
    const char sign = offset_hours == 0 && offset_minutes == 0 ? '+' : zone[0];
    offset = std::string(1, sign) + two(offset_hours) + ":" + two(offset_minutes) + ":00";
  } else {
    return std::nullopt;
  }
  return std::string(text.substr(0, 10)) + " " + std::to_string(hour) + ":" + two(minute) + ":" +
         two(second) + "." + fraction + " " + offset;
}

}  // namespace vellorand::updater
