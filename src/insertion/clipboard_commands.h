// The front-end's own clipboard commands: plain copy and paste through the shared clipboard back-end, and
// a rich copy that puts both plain text and the "HTML Format" (CF_HTML) document on the clipboard. All
// run on the main thread and refuse while an insertion job is queued or running.
#pragma once

#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/json_io.h"
#include "base/result.h"
#include "insertion/insertion_context.h"
#include "platform/clipboard.h"

namespace vellorand::insertion {

// clipboard_copy {text} -> null: the text as given (not trimmed, the empty text too).
Result<json::Json> clipboard_copy(InsertionState& state, const std::string& text);

// clipboard_paste {} -> the clipboard's text.
Result<json::Json> clipboard_paste(InsertionState& state);

// clipboard_copy_rich {plainText, html} -> null. Writes the system clipboard directly (both formats in
// one opening), or only the plain text through the back-end when the HTML is blank.
Result<json::Json> clipboard_copy_rich(InsertionState& state, platform::Clipboard& clipboard,
                                       const std::string& plain_text, const std::string& html,
                                       Clock& clock = system_clock());

// The part of an HTML text between its first <body ...> tag and its last </body>, trimmed; the whole
// (trimmed) text when either is missing or nothing is between them. Tags are found ASCII-case-blind.
std::string extract_body_fragment(std::string_view trimmed_html);

// The CF_HTML payload for a fragment: the 105-byte header with its byte offsets, then the document.
std::string build_cf_html_payload(std::string_view fragment);

}  // namespace vellorand::insertion
