; The setup program's own texts (NSIS's pages bring theirs), in the four languages of the program.
; UTF-8 with a byte-order mark, which makensis reads as such.

LangString WaitingForProgram ${LANG_ENGLISH} "Waiting for Vellorand to close…"
LangString WaitingForProgram ${LANG_FRENCH} "En attente de la fermeture de Vellorand…"
LangString WaitingForProgram ${LANG_GERMAN} "Warten, bis Vellorand beendet ist …"
LangString WaitingForProgram ${LANG_DUTCH} "Wachten tot Vellorand is afgesloten…"

LangString ProgramStillRunning ${LANG_ENGLISH} "Vellorand is still running from $INSTDIR. Close it, then choose Retry."
LangString ProgramStillRunning ${LANG_FRENCH} "Vellorand est toujours ouvert depuis $INSTDIR. Fermez-le, puis choisissez Réessayer."
LangString ProgramStillRunning ${LANG_GERMAN} "Vellorand läuft noch aus $INSTDIR. Beenden Sie es und wählen Sie dann Wiederholen."
LangString ProgramStillRunning ${LANG_DUTCH} "Vellorand draait nog vanuit $INSTDIR. Sluit het af en kies daarna Opnieuw."

LangString KeepsUserData ${LANG_ENGLISH} "Vellorand will be removed from your computer. Your settings, history, recordings and saved key are kept."
LangString KeepsUserData ${LANG_FRENCH} "Vellorand va être supprimé de votre ordinateur. Vos réglages, votre historique, vos enregistrements et votre clé enregistrée sont conservés."
LangString KeepsUserData ${LANG_GERMAN} "Vellorand wird von Ihrem Computer entfernt. Ihre Einstellungen, Ihr Verlauf, Ihre Aufnahmen und Ihr gespeicherter Schlüssel bleiben erhalten."
LangString KeepsUserData ${LANG_DUTCH} "Vellorand wordt van uw computer verwijderd. Uw instellingen, geschiedenis, opnamen en opgeslagen sleutel blijven bewaard."
