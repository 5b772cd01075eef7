#include "shell/window_place.h"

#include <algorithm>
#include <cmath>

namespace vellorand::shell {

bool place_is_usable(const ScreenRect& window, const PlaceNeed& need,
                     const std::vector<ScreenRect>& work_areas) {
  const std::int64_t top = window.y;
  const std::int64_t height = need.height == 0 ? window.height : std::min(need.height, window.height);
  const std::int64_t width = need.width == 0 ? window.width : std::min(need.width, window.width);
  const std::int64_t left = window.x;
  const std::int64_t right = left + window.width;
  for (const auto& area : work_areas) {
    const std::int64_t area_top = area.y;
    const std::int64_t area_left = area.x;
    if (top < area_top || top + height > area_top + area.height) continue;
    const std::int64_t across = std::min(right, area_left + area.width) - std::max(left, area_left);
    if (across >= width) return true;
  }
  return false;
}

PlaceNeed title_bar_need(double scale) {
  const auto scaled = [scale](double logical) {
    return static_cast<std::uint32_t>(std::lround(logical * scale));
  };
  return {scaled(30), scaled(100)};
}

std::vector<ScreenRect> work_areas_of(const std::vector<Monitor>& monitors) {
  std::vector<ScreenRect> areas;
  areas.reserve(monitors.size());
  for (const auto& m : monitors) areas.push_back(m.work_area);
  return areas;
}

}  // namespace vellorand::shell
