
$subject = [System.Text.Encoding]::UTF8.GetString([System.Convert]::FromBase64String('QnVnIDogbCdhcHAgcydhcnLDqnRlCmxpZ25lIDI='))
$plain = [System.Text.Encoding]::UTF8.GetString([System.Convert]::FromBase64String('Qm9uam91ciwKdm9pY2kgbGUgcmFwcG9ydC4='))
$html = if ('PGh0bWw+PGhlYWQ+PG1ldGEgaHR0cC1lcXVpdj0iQ29udGVudC1UeXBlIiBjb250ZW50PSJ0ZXh0L2h0bWw7IGNoYXJzZXQ9dXRmLTgiPjwvaGVhZD48Ym9keT48cD5Ew6l0YWlsczwvcD48L2JvZHk+PC9odG1sPg==' -ne '') { [System.Text.Encoding]::UTF8.GetString([System.Convert]::FromBase64String('PGh0bWw+PGhlYWQ+PG1ldGEgaHR0cC1lcXVpdj0iQ29udGVudC1UeXBlIiBjb250ZW50PSJ0ZXh0L2h0bWw7IGNoYXJzZXQ9dXRmLTgiPjwvaGVhZD48Ym9keT48cD5Ew6l0YWlsczwvcD48L2JvZHk+PC9odG1sPg==')) } else { '' }
$outlook = New-Object -ComObject Outlook.Application
$mail = $outlook.CreateItem(0)
$mail.Subject = $subject
if ([string]::IsNullOrWhiteSpace($html)) {
  $mail.Body = $plain
} else {
  $mail.BodyFormat = 2
  $mail.HTMLBody = $html
}
$mail.Display() | Out-Null
