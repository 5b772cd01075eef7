/*
 * Checks one typer that sends Unicode input to a simulated desktop, on success and when input
 * cannot be opened, and a mock that hands back the last text it was given.
 */
#include "insertion/text_typer.h"

#include <gtest/gtest.h>

#include "platform/sim/desktop.h"

namespace vellorand::insertion {
namespace {

TEST(TextTyper, UnicodeTyperTypesIntoTheFocusedControl) {
  auto desktop = std::make_shared<platform::sim::SimDesktop>();
  auto window = desktop->create_window(platform::sim::WindowSpec{});
  auto edit = desktop->add_control(window, platform::sim::ControlSpec{});
  desktop->focus_window(window);
  UnicodeTextTyper typer(desktop);
  // type_text returns an error or nothing, so false here means success.
  EXPECT_FALSE(typer.type_text("Ça va ?"));
  EXPECT_EQ(desktop->text_of(edit), "Ça va ?");

  desktop->fail_input_open(platform::kErrorAccessDenied);
  auto failed = typer.type_text("x");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->detail, "Access is denied.");
}

TEST(TextTyper, MockTyperKeepsTheLastText) {
  MockTextTyper typer;
  EXPECT_EQ(typer.last_text(), std::nullopt);
  EXPECT_FALSE(typer.type_text("one"));
  EXPECT_FALSE(typer.type_text("two"));
  EXPECT_EQ(typer.last_text(), "two");
}

}  // namespace
}  // namespace vellorand::insertion
