; The setup program's own texts (NSIS's pages bring theirs), in the four languages of the program.
; UTF-8 with a byte-order mark, which makensis reads as such.

LangString WelcomeText ${LANG_ENGLISH} "Setup will install Vellorand ${VERSION} for your user account only, in your own folders: no administrator rights are needed and other users of this computer are not affected.$\r$\n$\r$\nIf Vellorand is running, setup closes it first. Your settings, history, recordings and saved key are kept.$\r$\n$\r$\nClick Next to continue."
LangString WelcomeText ${LANG_FRENCH} "Le programme d'installation va installer Vellorand ${VERSION} pour votre compte d'utilisateur seulement, dans vos propres dossiers : aucun droit d'administrateur n'est nécessaire et les autres utilisateurs de cet ordinateur ne sont pas concernés.$\r$\n$\r$\nSi Vellorand est ouvert, il sera d'abord fermé. Vos réglages, votre historique, vos enregistrements et votre clé enregistrée sont conservés.$\r$\n$\r$\nCliquez sur Suivant pour continuer."
LangString WelcomeText ${LANG_GERMAN} "Das Setup installiert Vellorand ${VERSION} nur für Ihr Benutzerkonto, in Ihren eigenen Ordnern: Administratorrechte sind nicht nötig, und andere Benutzer dieses Computers sind nicht betroffen.$\r$\n$\r$\nLäuft Vellorand, wird es zuerst beendet. Ihre Einstellungen, Ihr Verlauf, Ihre Aufnahmen und Ihr gespeicherter Schlüssel bleiben erhalten.$\r$\n$\r$\nKlicken Sie auf Weiter, um fortzufahren."
LangString WelcomeText ${LANG_DUTCH} "Setup installeert Vellorand ${VERSION} alleen voor uw gebruikersaccount, in uw eigen mappen: beheerdersrechten zijn niet nodig en andere gebruikers van deze computer merken er niets van.$\r$\n$\r$\nAls Vellorand draait, wordt het eerst afgesloten. Uw instellingen, geschiedenis, opnamen en opgeslagen sleutel blijven bewaard.$\r$\n$\r$\nKlik op Volgende om door te gaan."

LangString FinishText ${LANG_ENGLISH} "Vellorand ${VERSION} is installed for your user account. You will find it in the Start menu; it keeps running in the notification area when its window is closed.$\r$\n$\r$\nClick Finish to close Setup."
LangString FinishText ${LANG_FRENCH} "Vellorand ${VERSION} est installé pour votre compte d'utilisateur. Vous le trouverez dans le menu Démarrer ; il reste actif dans la zone de notification quand sa fenêtre est fermée.$\r$\n$\r$\nCliquez sur Fermer pour quitter le programme d'installation."
LangString FinishText ${LANG_GERMAN} "Vellorand ${VERSION} ist für Ihr Benutzerkonto installiert. Sie finden es im Startmenü; wenn sein Fenster geschlossen ist, läuft es im Infobereich weiter.$\r$\n$\r$\nKlicken Sie auf Fertigstellen, um das Setup zu beenden."
LangString FinishText ${LANG_DUTCH} "Vellorand ${VERSION} is geïnstalleerd voor uw gebruikersaccount. U vindt het in het menu Start; als het venster gesloten is, blijft het actief in het systeemvak.$\r$\n$\r$\nKlik op Voltooien om Setup te sluiten."

LangString ClosingProgram ${LANG_ENGLISH} "Closing Vellorand…"
LangString ClosingProgram ${LANG_FRENCH} "Fermeture de Vellorand…"
LangString ClosingProgram ${LANG_GERMAN} "Vellorand wird beendet …"
LangString ClosingProgram ${LANG_DUTCH} "Vellorand wordt afgesloten…"

; Names no button: the message box's buttons are labelled in the language of Windows, which may not be
; the one of these texts; the text also goes to the log and the silent install's result.
LangString ProgramStillRunning ${LANG_ENGLISH} "Vellorand is still running from $INSTDIR and did not close. Quit it with Quit Vellorand in the menu of its icon in the notification area (closing its window only hides it), then try again."
LangString ProgramStillRunning ${LANG_FRENCH} "Vellorand est toujours ouvert depuis $INSTDIR et ne s'est pas fermé. Quittez-le avec Quitter Vellorand dans le menu de son icône de la zone de notification (fermer sa fenêtre ne fait que la masquer), puis faites une nouvelle tentative."
LangString ProgramStillRunning ${LANG_GERMAN} "Vellorand läuft noch aus $INSTDIR und wurde nicht beendet. Beenden Sie es mit „Vellorand beenden“ im Menü seines Symbols im Infobereich (das Schließen seines Fensters blendet es nur aus) und versuchen Sie es dann noch einmal."
LangString ProgramStillRunning ${LANG_DUTCH} "Vellorand draait nog vanuit $INSTDIR en is niet afgesloten. Sluit het af met Vellorand afsluiten in het menu van het pictogram in het systeemvak (het venster sluiten verbergt het alleen) en probeer het daarna nog eens."

LangString KeepsUserData ${LANG_ENGLISH} "Vellorand will be removed from your computer. Your settings, history, recordings and saved key are kept."
LangString KeepsUserData ${LANG_FRENCH} "Vellorand va être supprimé de votre ordinateur. Vos réglages, votre historique, vos enregistrements et votre clé enregistrée sont conservés."
LangString KeepsUserData ${LANG_GERMAN} "Vellorand wird von Ihrem Computer entfernt. Ihre Einstellungen, Ihr Verlauf, Ihre Aufnahmen und Ihr gespeicherter Schlüssel bleiben erhalten."
LangString KeepsUserData ${LANG_DUTCH} "Vellorand wordt van uw computer verwijderd. Uw instellingen, geschiedenis, opnamen en opgeslagen sleutel blijven bewaard."
