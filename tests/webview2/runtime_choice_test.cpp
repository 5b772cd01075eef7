#include "webview2/runtime_choice.h"

#include <gtest/gtest.h>

#include <set>

#include "webview2/slot_table.h"

namespace vellorand::webview2 {
namespace {

namespace fs = std::filesystem;

fs::path dll_in(const fs::path& folder) {
  return folder / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll";
}

TEST(RuntimeChoice, PicksTheRuntimeTheOfficialLoaderWould) {
  const fs::path user = "/users/anna/AppData/Local/Microsoft/EdgeWebView/Application/120.0.2210.91";
  const fs::path machine = "/Program Files (x86)/Microsoft/EdgeWebView/Application/119.0.2151.97";
  const fs::path old_user = "/users/anna/EdgeWebView/Application/80.0.361.48";
  const fs::path stale = "/Program Files (x86)/Microsoft/EdgeWebView/Application/121.0.1.1";
  const fs::path accented = fs::path(u8"/users/Zoë Ørsted/Données/EdgeWebView/Application/130.0.2849.56");
  const fs::path fixed = "/opt/vellorand/WebView2Fixed";
  const fs::path fixed_versioned = "/opt/vellorand/85.0.564.44";

  struct Case {
    const char* name;
    std::optional<fs::path> override_folder, per_user, per_machine;
    std::set<fs::path> files;
    std::optional<fs::path> dll;  // expected choice
    std::optional<RuntimeProblem> problem;
    bool fixed = false;
  };
  const Case cases[] = {
      {"missing key", {}, {}, {}, {}, {}, RuntimeProblem::kMissing},
      {"per-user over per-machine", {}, user, machine, {dll_in(user), dll_in(machine)}, dll_in(user), {}},
      {"per-machine when no per-user", {}, {}, machine, {dll_in(machine)}, dll_in(machine), {}},
      {"too old per-user, per-machine fits",
       {},
       old_user,
       machine,
       {dll_in(old_user), dll_in(machine)},
       dll_in(machine),
       {}},
      {"too old only", {}, old_user, {}, {dll_in(old_user)}, {}, RuntimeProblem::kTooOld},
      {"record of a removed runtime", {}, stale, {}, {}, {}, RuntimeProblem::kMissing},
      {"stale per-user, per-machine fits", {}, stale, machine, {dll_in(machine)}, dll_in(machine), {}},
      {"path with non-ASCII characters", {}, accented, {}, {dll_in(accented)}, dll_in(accented), {}},
      {"not a version folder",
       {},
       fs::path("/x/EdgeWebView/Application"),
       {},
       {},
       {},
       RuntimeProblem::kMissing},
      {"override wins", fixed, user, {}, {dll_in(fixed), dll_in(user)}, dll_in(fixed), {}, true},
      {"override without runtime", fixed, user, {}, {dll_in(user)}, {}, RuntimeProblem::kOverrideUnusable},
      {"override too old", fixed_versioned, {}, {}, {dll_in(fixed_versioned)}, {}, RuntimeProblem::kTooOld},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeFacts facts{c.override_folder, c.per_user, c.per_machine,
                       [&](const fs::path& p) { return c.files.count(p) > 0; }};
    const auto result = choose_runtime(facts);
    if (c.dll) {
      ASSERT_TRUE(std::holds_alternative<RuntimeChoice>(result)) << std::get<RuntimeRefusal>(result).message;
      const auto& choice = std::get<RuntimeChoice>(result);
      EXPECT_EQ(choice.client_dll, *c.dll);
      EXPECT_EQ(choice.fixed_version, c.fixed);
    } else {
      ASSERT_TRUE(std::holds_alternative<RuntimeRefusal>(result));
      EXPECT_EQ(std::get<RuntimeRefusal>(result).problem, *c.problem);
    }
  }
}

TEST(RuntimeChoice, SaysInWordsWhatIsWrong) {
  RuntimeFacts missing{{}, {}, {}, [](const fs::path&) { return false; }};
  EXPECT_EQ(std::get<RuntimeRefusal>(choose_runtime(missing)).message,
            "the WebView2 runtime is not installed");
  const fs::path old_folder = "/a/80.0.361.48";
  RuntimeFacts old{{}, old_folder, {}, [](const fs::path&) { return true; }};
  EXPECT_EQ(std::get<RuntimeRefusal>(choose_runtime(old)).message,
            "the installed WebView2 runtime is 80.0.361.48, too old: 86.0.616.0 or later is needed");
}

TEST(RuntimeChoice, ComparesVersionsByNumberNotText) {
  const auto v = [](const char* text) { return parse_version(text).value(); };
  EXPECT_LT(compare_versions(v("86.0.616.0"), v("100.0.0.0")), 0);  // "1" < "8" as text
  EXPECT_LT(compare_versions(v("86.0.99.0"), v("86.0.616.0")), 0);
  EXPECT_EQ(compare_versions(v("86.0.616"), v("86.0.616.0")), 0);
  EXPECT_GT(compare_versions(v("86.0.616.1"), v("86.0.616.0")), 0);
  for (const char* bad : {"", "86..0", "86.0.a.1", "1.2.3.4.5", "-1.0", "86.0.616.0 "}) {
    EXPECT_FALSE(parse_version(bad)) << bad;
  }
}

// The table the declarations are checked against: every interface's methods fill their slots from the
// end of their base's, once each, with nothing missing in between.
TEST(SlotTable, EachInterfaceFillsItsSlotsWithoutGapsOrRepeats) {
  for (const auto& iface : slot_table::kInterfaces) {
    SCOPED_TRACE(std::string(iface.name));
    const int first = iface.base.empty() ? 0 : slot_table::slot_count(iface.base);
    std::set<int> slots;
    std::set<std::string_view> names;
    for (const auto& m : slot_table::kMethods) {
      if (m.owner != iface.name) continue;
      EXPECT_TRUE(slots.insert(m.slot).second) << "slot " << m.slot << " twice";
      EXPECT_TRUE(names.insert(m.name).second) << m.name << " twice";
    }
    ASSERT_FALSE(slots.empty());
    EXPECT_EQ(*slots.begin(), first);
    EXPECT_EQ(*slots.rbegin(), first + static_cast<int>(slots.size()) - 1);
    EXPECT_EQ(iface.iid.size(), 36u);
  }
  EXPECT_EQ(slot_table::slot_of("ICoreWebView2Controller2", "put_Bounds"), 6);  // found through the base
  EXPECT_EQ(slot_table::slot_of("ICoreWebView2", "NoSuchMethod"), -1);
}

}  // namespace
}  // namespace vellorand::webview2
