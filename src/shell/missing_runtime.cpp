/*
 * Holds the wording in four languages as function-local statics: the first call to either lookup
 * builds all of its languages, and later ones only compare the locale and hand back a reference.
 * Those references stay valid until the statics are destroyed at program exit, so callers need not
 * copy the texts.
 */
#include "shell/missing_runtime.h"

namespace vellorand::shell {

namespace {

// Puts the download address between the two halves, so no language spells it out itself. The
// halves bring their own blanks, a trailing one before the address and a leading one after it. The
// address takes 56 characters, which leaves 199 of the balloon's 255 for both halves together.
MissingRuntimeTexts texts(std::string_view before, std::string_view after, std::string button) {
  return {std::string(before) + std::string(kWebView2DownloadPage) + std::string(after), std::move(button)};
}

}  // namespace

const MissingRuntimeTexts& missing_runtime_texts(std::string_view locale) {
  static const MissingRuntimeTexts fr = texts(
      "Le composant Microsoft Edge WebView2 Runtime est absent : Vellorand ne peut pas afficher ses pages. "
      "Installez-le depuis la page WebView2 de Microsoft : ",
      " D'ici là, ouvrez-les dans le navigateur.", "Ouvrir dans le navigateur");
  static const MissingRuntimeTexts en = texts(
      "The Microsoft Edge WebView2 Runtime is missing, so Vellorand cannot show its pages in its "
      "windows. Install it from Microsoft's WebView2 page: ",
      " Meanwhile, open the pages in your browser.", "Open in the browser");
  static const MissingRuntimeTexts de = texts(
      "Die Microsoft Edge WebView2 Runtime fehlt: Die Fenster von Vellorand können ihre Seiten nicht "
      "zeigen. Installieren Sie sie von Microsofts WebView2-Seite: ",
      " Bis dahin öffnen Sie sie im Browser.", "Im Browser öffnen");
  static const MissingRuntimeTexts nl = texts(
      "De Microsoft Edge WebView2 Runtime ontbreekt: de vensters van Vellorand kunnen hun pagina's niet "
      "tonen. Installeer hem via de WebView2-pagina van Microsoft: ",
      " Open ze intussen in uw browser.", "Openen in de browser");
  // The match is exact and case-sensitive: "de" gives German, but "de-DE" or "EN" falls through to
  // French.
  if (locale == "nl") return nl;
  if (locale == "de") return de;
  if (locale == "en") return en;
  return fr;
}

const PagePlaceholderTexts& page_placeholder_texts(std::string_view locale) {
  static const PagePlaceholderTexts fr{"La page de cette fenêtre ne peut pas encore s'afficher ici.",
                                       "Elle s'ouvre dans un navigateur à l'adresse :"};
  static const PagePlaceholderTexts en{"The page of this window cannot be shown here yet.",
                                       "It opens in a browser at:"};
  static const PagePlaceholderTexts de{"Die Seite dieses Fensters kann hier noch nicht angezeigt werden.",
                                       "Sie öffnet sich in einem Browser unter:"};
  static const PagePlaceholderTexts nl{"De pagina van dit venster kan hier nog niet worden getoond.",
                                       "Ze opent in een browser op:"};
  // An unknown or empty locale ends in French, as for the notices.
  if (locale == "nl") return nl;
  if (locale == "de") return de;
  if (locale == "en") return en;
  return fr;
}

}  // namespace vellorand::shell
