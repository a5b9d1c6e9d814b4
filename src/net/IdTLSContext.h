// The OpenSSL pieces under the TLS I/O handler: a client context built from
// the handler's settings, the sessions kept per origin for resumption, a
// BIO that talks to the connection's socket without blocking, and the words
// for OpenSSL's failures. Only IdTLSIOHandler.cpp includes this.
#pragma once

#include <openssl/ssl.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "net/IdTLSIOHandler.h"  // SslFree
#include "platform/Types.h"

namespace wb::tlsdetail {

struct WIREBENCH_EXPORT SslCtxFree {
  void operator()(SSL_CTX* AValue) const { SSL_CTX_free(AValue); }
};
struct WIREBENCH_EXPORT SessionFree {
  void operator()(SSL_SESSION* AValue) const { SSL_SESSION_free(AValue); }
};
struct WIREBENCH_EXPORT BioMethodFree {
  void operator()(BIO_METHOD* AValue) const { BIO_meth_free(AValue); }
};
using SslPtr = std::unique_ptr<SSL, SslFree>;
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;
using SessionPtr = std::unique_ptr<SSL_SESSION, SessionFree>;
using BioMethodPtr = std::unique_ptr<BIO_METHOD, BioMethodFree>;

// What a context is made from.
struct WIREBENCH_EXPORT ContextSettings {
  bool VerifyPeer = true;
  std::string CAFile;
  std::string CAPath;
  std::string CertFile;
  std::string KeyFile;
  int MinVersion = TLS1_2_VERSION;
  // Asked for the key's password when the key is encrypted.
  std::function<std::string()> KeyPassword;
};

// One client context and the sessions it made, by origin. A session
// resumes only with the context that made it, so both go together.
class WIREBENCH_EXPORT ClientContext {
 public:
  // Raises EIdOSSLCreatingContextError, EIdOSSLLoadingRootCertError,
  // EIdOSSLLoadingCertError or EIdOSSLLoadingKeyError.
  explicit ClientContext(const ContextSettings& ASettings);
  ClientContext(const ClientContext&) = delete;
  ClientContext& operator=(const ClientContext&) = delete;

  // A new connection object that reads and writes socket AFd, and offers
  // the session last seen for AOrigin.
  SslPtr NewConnection(int AFd, const std::string& AOrigin);

 private:
  static int OnNewSession(SSL* ASsl, SSL_SESSION* ASession);

  SslCtxPtr FCtx;
  BioMethodPtr FBioMethod;
  std::map<std::string, SessionPtr> FSessions;
};

// The socket error that a read or write of the BIO on ASsl met since the
// last call (a WinSock number), or 0.
WIREBENCH_EXPORT int TakeSocketError(SSL* ASsl);

// OpenSSL's queued errors as one line ("unsupported protocol; ..."); the
// queue is emptied. Empty when there were none.
WIREBENCH_EXPORT std::string TakeErrorText();

// The reason a certificate was refused, in words.
WIREBENCH_EXPORT String VerifyResultText(long AResult);

// Subject or issuer name on one line ("CN=localhost, O=Test").
WIREBENCH_EXPORT std::string NameText(X509_NAME* AName);
// A certificate time as "2025-01-31 12:00:00 GMT".
WIREBENCH_EXPORT std::string TimeText(const ASN1_TIME* ATime);

}  // namespace wb::tlsdetail
