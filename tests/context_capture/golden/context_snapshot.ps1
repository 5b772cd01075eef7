$ErrorActionPreference = 'Stop'
[Console]::OutputEncoding = [System.Text.Encoding]::UTF8
Add-Type -AssemblyName UIAutomationClient
Add-Type -AssemblyName UIAutomationTypes
$TargetHwnd = -65536
$PreviewLimit = 2000
$BeforeLimit = 24000
$AfterLimit = 8000

$element = $null
if ($TargetHwnd -ne 0) {
  try { $element = [System.Windows.Automation.AutomationElement]::FromHandle([IntPtr]::new([Int64]$TargetHwnd)) } catch { $element = $null }
}
if ($null -eq $element) {
  try { $element = [System.Windows.Automation.AutomationElement]::FocusedElement } catch { $element = $null }
}
if ($null -eq $element) {
  [ordered]@{ available = $false; reason = 'No automation element' } | ConvertTo-Json -Depth 6 -Compress
  exit 0
}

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
