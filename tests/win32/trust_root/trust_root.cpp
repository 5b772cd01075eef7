// Puts a certificate authority among the current user's trusted roots (the ROOT system store), so that
// TLS through Schannel in this Wine prefix trusts the servers it signs: the Windows tests' TLS fronts.
//   trust_root.exe <certificate file, DER>
// Says "trusted" and ends with 0, or says why not and ends with 1. (On Windows itself a new root in the
// current user's store is confirmed by the user in a dialog; the tests run it under Wine only.)
#include <windows.h>
// After windows.h, which it needs.
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

int fail(const char* what, DWORD error) {
  std::printf("error %s %lu\n", what, static_cast<unsigned long>(error));
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::printf("usage: trust_root.exe <certificate, DER>\n");
    return 1;
  }
  std::ifstream file(argv[1], std::ios::binary);
  if (!file) return fail("opening the certificate", 0);
  const std::vector<char> der{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (der.empty()) return fail("reading the certificate", 0);
  HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT");
  if (root == nullptr) return fail("CertOpenStore", GetLastError());
  const BOOL added = CertAddEncodedCertificateToStore(
      root, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size()),
      CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  const DWORD error = GetLastError();
  CertCloseStore(root, 0);
  if (!added) return fail("CertAddEncodedCertificateToStore", error);
  std::printf("trusted\n");
  return 0;
}
