$ErrorActionPreference = 'Stop'
[Console]::OutputEncoding = [System.Text.Encoding]::UTF8
Add-Type -AssemblyName UIAutomationClient
$TargetHwnd = -65536
$MaxChars = 120000

$element = $null
if ($TargetHwnd -ne 0) {
  try { $element = [System.Windows.Automation.AutomationElement]::FromHandle([IntPtr]::new([Int64]$TargetHwnd)) } catch { $element = $null }
}
if ($null -eq $element) {
  try { $element = [System.Windows.Automation.AutomationElement]::FocusedElement } catch { $element = $null }
}
if ($null -eq $element) {
  [ordered]@{ available = $false; reason = 'No automation element' } | ConvertTo-Json -Depth 8 -Compress
  exit 0
}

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
