// Another program's look at the Credential Manager: whether the generic credential named by the first
// argument holds the second argument as UTF-16 text (the form a Windows program stores a key in).
// Exit code 0 when it does, 1 when it holds something else, 2 when there is no such credential. The key
// itself is never printed.
#include <windows.h>
// after windows.h, which it builds on
#include <wincred.h>

#include <cstdio>
#include <cstring>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fwprintf(stderr, L"usage: credential_check <target> <expected key>\n");
    return 2;
  }
  PCREDENTIALW credential = nullptr;
  if (!CredReadW(argv[1], CRED_TYPE_GENERIC, 0, &credential)) {
    std::fwprintf(stderr, L"CredReadW(%ls) failed: error %lu\n", argv[1], GetLastError());
    return 2;
  }
  const std::wstring expected(argv[2]);
  const bool same =
      credential->CredentialBlobSize == expected.size() * sizeof(wchar_t) &&
      std::memcmp(credential->CredentialBlob, expected.data(), credential->CredentialBlobSize) == 0;
  std::fwprintf(stderr, L"%ls: %lu bytes, %ls\n", argv[1], credential->CredentialBlobSize,
                same ? L"the expected key" : L"another value");
  CredFree(credential);
  return same ? 0 : 1;
}
