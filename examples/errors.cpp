// Failures as exceptions, and what each carries: an HTTP error status
// (EIdHTTPProtocolException: the code, the status line, the body), a server
// that does not answer in time (EIdReadTimeout), and a certificate the
// client refuses (EIdOSSLCertificateError: OpenSSL's verification result).
// Every one derives from EIdException, and what() gives the message.
//   errors MISSING_PAGE_URL SILENT_URL UNTRUSTED_HTTPS_URL
#include <cstdio>

#include "http/IdHTTP.h"
#include "net/IdTLSIOHandler.h"

using namespace wb;

namespace {

// Each call must fail with the exception it shows; 0 when all did.
int failures = 0;

void Expected(const char* AWhat) {
  std::printf("ok: %s\n", AWhat);
}

void Unexpected(const char* AWhat) {
  std::printf("FAILED: %s\n", AWhat);
  ++failures;
}

void StatusError(const String& AURL) {
  auto http = MakeComponent<TIdHTTP>(nullptr);
  try {
    http->Get(AURL);
    Unexpected("no exception for an error status");
  } catch (const EIdHTTPProtocolException& e) {
    std::printf("status %d (%s), a body of %zu characters\n", e.ErrorCode(), e.what(),
                e.ErrorMessage().size());
    Expected("EIdHTTPProtocolException");
  }
  // A status may also be accepted: with it in the ignored codes, the call
  // returns the body and ResponseCode tells the status.
  http->Get(AURL, TIdIgnoredCodes{404});
  std::printf("ignored: %d\n", http->ResponseCode());
}

void TimeOut(const String& AURL) {
  auto http = MakeComponent<TIdHTTP>(nullptr);
  http->SetReadTimeout(500);
  try {
    http->Get(AURL);
    Unexpected("no exception from a silent server");
  } catch (const EIdReadTimeout& e) {
    std::printf("time-out: %s\n", e.what());
    Expected("EIdReadTimeout");
  }
}

void RefusedCertificate(const String& AURL) {
  auto http = MakeComponent<TIdHTTP>(nullptr);
  auto* tls = CreateComponent<TIdTLSIOHandler>(http.get());
  http->SetIOHandler(tls);
  try {
    http->Get(AURL);
    Unexpected("an untrusted certificate was accepted");
  } catch (const EIdOSSLCertificateError& e) {
    std::printf("certificate refused (verify result %ld): %s\n", e.VerifyResult(), e.what());
    Expected("EIdOSSLCertificateError");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: errors MISSING_PAGE_URL SILENT_URL UNTRUSTED_HTTPS_URL\n", stderr);
    return 2;
  }
  try {
    StatusError(FromUtf8(argv[1]));
    TimeOut(FromUtf8(argv[2]));
    RefusedCertificate(FromUtf8(argv[3]));
  } catch (const EIdException& e) {
    // Anything else from the library: a socket error, a refused connection...
    std::printf("FAILED: %s\n", e.what());
    return 1;
  }
  return failures == 0 ? 0 : 1;
}
