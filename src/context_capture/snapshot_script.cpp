/*
 * Builds two PowerShell scripts that read a control through UI Automation and print one compressed
 * JSON object. One describes the element with its value, selections and the text around the first
 * selection; the other returns the whole document text up to a cap. Both are constant templates
 * that share one element search, and with_numbers splices that search in and then fills the
 * numeric placeholders. Within the scripts most pattern reads have their own try/catch, so a
 * control that lacks a pattern yields empty or null members instead of ending the script.
 */
#include "context_capture/snapshot_script.h"

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "context_capture/document_scan.h"

namespace vellorand::context_capture {
namespace {

// Caps each selection text, the document preview and the selected text, because it is passed to
// GetText. The element's value is not cut by it.
constexpr int kPreviewLimit = 2000;
// GetText counts from the start of a range, so the script reads everything before the selection
// and then keeps the tail, the part next to the insertion point: of 30000 units the first 6000 are
// dropped.
constexpr int kBeforeLimit = 24000;
// The text after the selection begins at the insertion point, so GetText can apply this limit
// itself and no later cut is needed.
constexpr int kAfterLimit = 8000;

// Both scripts find their element alike: the window's, else (or when that fails) the focused one; without
// one they print the failure object, written as deep as their own output.
constexpr std::string_view kFindElement = R"ps1($element = $null
if ($TargetHwnd -ne 0) {
  try { $element = [System.Windows.Automation.AutomationElement]::FromHandle([IntPtr]::new([Int64]$TargetHwnd)) } catch { $element = $null }
}
if ($null -eq $element) {
  try { $element = [System.Windows.Automation.AutomationElement]::FocusedElement } catch { $element = $null }
}
if ($null -eq $element) {
  [ordered]@{ available = $false; reason = 'No automation element' } | ConvertTo-Json -Depth @FAILURE_DEPTH@ -Compress
  exit 0
}
)ps1";

// Placeholders stand for numbers (and the element search above) only; PowerShell's own braces stay as
// they are.
constexpr std::string_view kScript = R"ps1($ErrorActionPreference = 'Stop'
[Console]::OutputEncoding = [System.Text.Encoding]::UTF8
Add-Type -AssemblyName UIAutomationClient
Add-Type -AssemblyName UIAutomationTypes
$TargetHwnd = @TARGET_HWND@
$PreviewLimit = @PREVIEW_LIMIT@
$BeforeLimit = @BEFORE_LIMIT@
$AfterLimit = @AFTER_LIMIT@

@FIND_ELEMENT@
function Get-Trimmed($text) {
  if ($null -eq $text) { return '' }
  return ([string]$text).Trim()
}

$current = $element.Current
$rect = $current.BoundingRectangle
$valuePattern = $null
try { $valuePattern = $element.GetCurrentPattern([System.Windows.Automation.ValuePattern]::Pattern) } catch { $valuePattern = $null }
$textPattern = $null
try { $textPattern = $element.GetCurrentPattern([System.Windows.Automation.TextPattern]::Pattern) } catch { $textPattern = $null }

$value = ''
if ($null -ne $valuePattern) {
  try {
    $current_value = $valuePattern.Current.Value
    if ($null -ne $current_value) { $value = [string]$current_value }
  } catch { $value = '' }
}

$documentPreview = ''
$selectionTexts = @()
$textContext = $null
if ($null -ne $textPattern) {
  $selection = @()
  try { $selection = @($textPattern.GetSelection()) } catch { $selection = @() }
  foreach ($range in $selection) {
    try { $selectionTexts += [string]$range.GetText($PreviewLimit) } catch { }
  }
  $document = $null
  try { $document = $textPattern.DocumentRange } catch { $document = $null }
  try { $documentPreview = [string]$document.GetText($PreviewLimit) } catch { $documentPreview = '' }
  if ($selection.Count -ge 1) {
    $selectedText = $null
    try { $selectedText = [string]$selection[0].GetText($PreviewLimit) } catch { $selectedText = $null }
    $beforeText = ''
    try {
      $beforeRange = $document.Clone()
      $beforeRange.MoveEndpointByRange([System.Windows.Automation.Text.TextPatternRangeEndpoint]::End, $selection[0], [System.Windows.Automation.Text.TextPatternRangeEndpoint]::Start)
      $beforeText = [string]$beforeRange.GetText(-1)
      if ($beforeText.Length -gt $BeforeLimit) { $beforeText = $beforeText.Substring($beforeText.Length - $BeforeLimit) }
    } catch { $beforeText = '' }
    $afterText = ''
    try {
      $afterRange = $document.Clone()
      $afterRange.MoveEndpointByRange([System.Windows.Automation.Text.TextPatternRangeEndpoint]::Start, $selection[0], [System.Windows.Automation.Text.TextPatternRangeEndpoint]::End)
      $afterText = [string]$afterRange.GetText($AfterLimit)
    } catch { $afterText = '' }
    $insertionKind = 'replace_selection'
    if ([string]::IsNullOrEmpty($selectedText)) { $insertionKind = 'insert' }
    $textContext = [ordered]@{
      available = $true
      source = 'uiAutomationTextPattern'
      beforeText = $beforeText
      selectedText = $selectedText
      afterText = $afterText
      insertionKind = $insertionKind
    }
  }
}

[ordered]@{
  available = $true
  name = Get-Trimmed $current.Name
  automationId = Get-Trimmed $current.AutomationId
  className = Get-Trimmed $current.ClassName
  frameworkId = Get-Trimmed $current.FrameworkId
  localizedControlType = Get-Trimmed $current.LocalizedControlType
  helpText = Get-Trimmed $current.HelpText
  hasKeyboardFocus = [bool]$current.HasKeyboardFocus
  isEnabled = [bool]$current.IsEnabled
  isKeyboardFocusable = [bool]$current.IsKeyboardFocusable
  boundingRectangle = [ordered]@{ left = $rect.Left; top = $rect.Top; width = $rect.Width; height = $rect.Height }
  value = $value
  selectionTexts = @($selectionTexts)
  documentPreview = $documentPreview
  textContext = $textContext
} | ConvertTo-Json -Depth 8 -Compress
)ps1";

// Reads the document range first and turns to the value pattern only when that gave no text. The
// stop preference makes errors terminating, so the catch blocks see them and the script goes on to
// the next source. The text is cut before the object is built, so charCount is the length after
// the cut: 120005 units give charCount 120000 and truncated true. An empty text gives available
// false, charCount 0 and a reason; source may still name the pattern that was read.
constexpr std::string_view kDocumentScanScript = R"ps1($ErrorActionPreference = 'Stop'
[Console]::OutputEncoding = [System.Text.Encoding]::UTF8
Add-Type -AssemblyName UIAutomationClient
$TargetHwnd = @TARGET_HWND@
$MaxChars = @MAX_CHARS@

@FIND_ELEMENT@
$text = ''
$source = $null
$truncated = $false
$textPattern = $null
try { $textPattern = $element.GetCurrentPattern([System.Windows.Automation.TextPattern]::Pattern) } catch { $textPattern = $null }
if ($null -ne $textPattern) {
  try {
    $documentText = $textPattern.DocumentRange.GetText(-1)
    if ($null -eq $documentText) { $documentText = '' }
    $text = [string]$documentText
    $source = 'uiAutomationDocumentRange'
  } catch { }
}
if ($text.Length -eq 0) {
  $valuePattern = $null
  try { $valuePattern = $element.GetCurrentPattern([System.Windows.Automation.ValuePattern]::Pattern) } catch { $valuePattern = $null }
  if ($null -ne $valuePattern) {
    try {
      $currentValue = $valuePattern.Current.Value
      if ($null -eq $currentValue) { $currentValue = '' }
      $text = [string]$currentValue
      $source = 'uiAutomationValuePattern'
    } catch { }
  }
}
if ($text.Length -gt $MaxChars) {
  $text = $text.Substring(0, $MaxChars)
  $truncated = $true
}
$reason = $null
if ($text.Length -eq 0) { $reason = 'No full document text exposed by UI Automation' }

[ordered]@{
  available = ($text.Length -gt 0)
  source = $source
  charCount = $text.Length
  truncated = $truncated
  text = $text
  reason = $reason
} | ConvertTo-Json -Depth 8 -Compress
)ps1";

void replace_all(std::string& text, std::string_view placeholder, const std::string& value) {
  for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at)) {
    text.replace(at, placeholder.size(), value);
    // Resumes behind the inserted value, so a value that held the placeholder itself would not be
    // replaced again and the loop ends.
    at += value.size();
  }
}

std::string with_numbers(std::string_view script_text,
                         std::initializer_list<std::pair<std::string_view, int64_t>> numbers) {
  std::string script(script_text);
  // The element search goes in before the numbers because it carries @FAILURE_DEPTH@ itself;
  // filled in afterwards, that placeholder would stay in the script as text.
  replace_all(script, "@FIND_ELEMENT@", std::string(kFindElement));
  // The values are plain decimal integers, so they need no quoting or escaping as PowerShell
  // literals. The names do not contain one another, so their order does not matter.
  for (const auto& [placeholder, number] : numbers) replace_all(script, placeholder, std::to_string(number));
  return script;
}

}  // namespace

// A window of 0 makes the script skip FromHandle and take the focused element, which is also its
// fallback when the handle yields no element. A new placeholder in the template needs an entry
// here, or it reaches PowerShell unreplaced.
std::string snapshot_script(platform::WindowHandle window) {
  return with_numbers(kScript, {{"@TARGET_HWND@", window},
                                {"@PREVIEW_LIMIT@", kPreviewLimit},
                                {"@BEFORE_LIMIT@", kBeforeLimit},
                                {"@AFTER_LIMIT@", kAfterLimit},
                                {"@FAILURE_DEPTH@", 6}});
}

// The document scan runs this once per candidate window, passing 0 for a candidate without one,
// and compares the printed charCount values. The cap is the constant the in-process scan uses, so
// both routes cut at the same number.
std::string document_scan_script(platform::WindowHandle window) {
  return with_numbers(kDocumentScanScript, {{"@TARGET_HWND@", window},
                                            {"@MAX_CHARS@", static_cast<int64_t>(kDocumentScanMaxChars)},
                                            {"@FAILURE_DEPTH@", 8}});
}

}  // namespace vellorand::context_capture
