#include "shell/capabilities.h"

#include <gtest/gtest.h>

namespace vellorand::shell {
namespace {

TEST(Capabilities, CatalogueAndGrantsHaveTheExpectedSize) {
  const auto& caps = Capabilities::program();
  EXPECT_EQ(caps.command_count(), 209u);
  EXPECT_EQ(caps.permission_count(), 422u);
  EXPECT_EQ(caps.grants().size(), 119u);
  for (const auto& [key, windows] : caps.grants()) {
    EXPECT_EQ(windows, (std::vector<std::string>{"main", "badge"})) << key;
  }
}

TEST(Capabilities, WhatThePagesMayAndMayNotDo) {
  const auto& caps = Capabilities::program();
  const std::vector<std::string> allowed = {
      "plugin:window|set_size",
      "plugin:window|inner_size",
      "plugin:window|outer_position",
      "plugin:window|is_visible",
      "plugin:window|theme",
      "plugin:window|available_monitors",
      "plugin:window|title",
      "plugin:event|listen",
      "plugin:event|emit_to",
      "plugin:app|version",
      "plugin:app|shell_version",
      "plugin:notification|notify",
      "plugin:notification|request_permission",
      "plugin:dialog|open",
      "plugin:dialog|save",
      "plugin:dialog|message",
      "plugin:process|exit",
      "plugin:process|restart",
      "plugin:updater|check",
      "plugin:updater|download_and_install",
      "plugin:menu|set_icon",
      "plugin:tray|set_tooltip",
      "plugin:path|join",
      "plugin:webview|internal_toggle_devtools",
  };
  const std::vector<std::string> refused = {
      "plugin:window|set_position",
      "plugin:window|show",
      "plugin:window|hide",
      "plugin:window|set_focus",
      "plugin:window|close",
      "plugin:window|start_dragging",
      "plugin:window|unminimize",
      "plugin:window|set_always_on_top",
      "plugin:app|exit",
      "plugin:app|default_window_icon",
      "plugin:webview|print",
      "plugin:store|get",
      "plugin:store|save",
      "plugin:window-state|restore_state",
      "plugin:log|log",
  };
  for (const std::string window : {"main", "badge"}) {
    for (const auto& key : allowed)
      EXPECT_EQ(caps.check(key, window), AclDecision::Allowed) << key << " " << window;
    for (const auto& key : refused) {
      EXPECT_EQ(caps.check(key, window), AclDecision::NotAllowed) << key << " " << window;
    }
  }
  // Another window, or a page that is not one of the embedded ones, gets nothing.
  EXPECT_EQ(caps.check("plugin:window|set_size", "settings"), AclDecision::NotAllowed);
  EXPECT_EQ(caps.check("plugin:app|version", "main", false), AclDecision::NotAllowed);
  for (const std::string key :
       {"plugin:window|fly", "plugin:nothing|version", "window|set_size", "set_badge_visible"}) {
    EXPECT_EQ(caps.check(key, "main"), AclDecision::NotFound) << key;
  }
  EXPECT_EQ(Capabilities::refusal_text("plugin:window|show", AclDecision::NotAllowed),
            "Command plugin:window|show not allowed by ACL");
  EXPECT_EQ(Capabilities::refusal_text("plugin:window|fly", AclDecision::NotFound),
            "Command plugin:window|fly not found");
}

TEST(Capabilities, WindowPatternsAreGlobs) {
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"main", "main", true}, {"main", "main2", false}, {"ma*", "main", true},
      {"*", "", true},        {"b?dge", "badge", true}, {"b?dge", "bdge", false},
      {"*ge", "badge", true}, {"a*b*c", "aXbYc", true}, {"a*b*c", "aXbY", false},
  };
  for (const auto& [pattern, text, match] : cases)
    EXPECT_EQ(glob_match(pattern, text), match) << pattern << " " << text;
}

}  // namespace
}  // namespace vellorand::shell
