# Embedded front-end assets: filled in with the shell.
