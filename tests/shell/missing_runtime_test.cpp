#include "shell/missing_runtime.h"

#include <gtest/gtest.h>

#include <set>

#include "base/utf8.h"

namespace vellorand::shell {
namespace {

std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto s = utf8::step(text, pos);
    units += s.scalar && *s.scalar > 0xFFFF ? 2 : 1;
    pos += s.length;
  }
  return units;
}

TEST(MissingRuntimeTexts, EachLanguageSaysWhatIsMissingAndWhereItComesFrom) {
  const struct {
    const char* locale;
    const char* word;  // a word of that language only
    const char* button;
  } cases[] = {
      {"fr", "Installez", "Ouvrir dans le navigateur"},
      {"en", "Install it", "Open in the browser"},
      {"de", "Installieren", "Im Browser öffnen"},
      {"nl", "Installeer", "Openen in de browser"},
  };
  std::set<std::string> notices;
  std::set<std::string> buttons;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    const MissingRuntimeTexts& texts = missing_runtime_texts(c.locale);
    EXPECT_NE(texts.notice.find("Microsoft Edge WebView2 Runtime"), std::string::npos) << texts.notice;
    EXPECT_NE(texts.notice.find(kWebView2DownloadPage), std::string::npos) << texts.notice;
    EXPECT_NE(texts.notice.find(c.word), std::string::npos) << texts.notice;
    EXPECT_EQ(texts.open_in_browser, c.button);
    // The notification is a tray balloon, whose text is cut after 255 UTF-16 units.
    EXPECT_LE(utf16_units(texts.notice), 255u) << texts.notice;
    notices.insert(texts.notice);
    buttons.insert(texts.open_in_browser);
  }
  EXPECT_EQ(notices.size(), std::size(cases));
  EXPECT_EQ(buttons.size(), std::size(cases));
}

TEST(MissingRuntimeTexts, AnyOtherLocaleIsFrench) {
  for (const char* locale : {"", "es", "FR", "en-US"}) {
    SCOPED_TRACE(locale);
    EXPECT_EQ(&missing_runtime_texts(locale), &missing_runtime_texts("fr"));
  }
}

}  // namespace
}  // namespace vellorand::shell
