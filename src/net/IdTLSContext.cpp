/*
 * Builds an OpenSSL client context from ContextSettings and ties each SSL object to a socket
 * through a custom BIO method. The BIO's data is a heap SocketLink that the BIO owns. The link
 * carries the origin, so OnNewSession can file each new session under it in FSessions, and
 * NewConnection offers that session again for the same origin. Socket errors met inside the BIO
 * are kept on the link as WinSock numbers for TakeSocketError. The remaining helpers turn
 * OpenSSL's error queue, verify results, names and times into text.
 */
#include "net/IdTLSContext.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "core/IdExceptionCore.h"
#include "core/IdGlobalStrings.h"
#include "net/IdWinsock2.h"
#include "net/Messages.h"

namespace wb::tlsdetail {

namespace {

// What the BIO of one connection knows: its socket, the origin its
// sessions belong to, and the socket error it last met.
struct SocketLink {
  int Fd = -1;
  std::string Origin;
  // Set by a failed read or write other than would-block, and cleared by TakeSocketError.
  int LastError = 0;
};

SocketLink* LinkOf(BIO* ABio) {
  return static_cast<SocketLink*>(BIO_get_data(ABio));
}

// The socket stays in blocking mode for the clear-text phase; every call
// here asks the system not to wait, and the handler does the waiting with
// its time-outs. Sends never raise SIGPIPE.
int LinkRead(BIO* ABio, char* ABuffer, int ALength) {
  BIO_clear_retry_flags(ABio);
  SocketLink* link = LinkOf(ABio);
  ssize_t count;
  do {
    count = ::recv(link->Fd, ABuffer, static_cast<size_t>(ALength), MSG_DONTWAIT);
  } while (count < 0 && errno == EINTR);
  // Zero, the peer's close, is passed through as end of stream.
  if (count >= 0) return static_cast<int>(count);
  // Would-block sets the retry flag, so OpenSSL reports a want-read and the caller waits.
  if (errno == EAGAIN || errno == EWOULDBLOCK) {
    BIO_set_retry_read(ABio);
  } else {
    // Other errors leave no retry flag, so OpenSSL treats the -1 as a failure, and the cause is
    // kept on the link.
    link->LastError = WSAErrorFromErrno(errno);
  }
  return -1;
}

int LinkWrite(BIO* ABio, const char* ABuffer, int ALength) {
  BIO_clear_retry_flags(ABio);
  SocketLink* link = LinkOf(ABio);
  ssize_t count;
  do {
    count = ::send(link->Fd, ABuffer, static_cast<size_t>(ALength), MSG_DONTWAIT | MSG_NOSIGNAL);
  } while (count < 0 && errno == EINTR);
  if (count >= 0) return static_cast<int>(count);
  // As with reads, would-block becomes a want-write for the caller.
  if (errno == EAGAIN || errno == EWOULDBLOCK) {
    BIO_set_retry_write(ABio);
  } else {
    link->LastError = WSAErrorFromErrno(errno);
  }
  return -1;
}

long LinkCtrl(BIO*, int ACommand, long, void*) {
  // A socket has nothing to flush; every other request is not supported.
  return ACommand == BIO_CTRL_FLUSH ? 1 : 0;
}

int LinkCreate(BIO* ABio) {
  // Marked initialised at once; NewConnection attaches the link later with BIO_set_data.
  BIO_set_init(ABio, 1);
  return 1;
}

int LinkDestroy(BIO* ABio) {
  // Takes back the link that NewConnection released into the BIO and deletes it when the BIO is
  // freed; a BIO with no link gives a null pointer, which deletes nothing.
  std::unique_ptr<SocketLink> owned(LinkOf(ABio));
  BIO_set_data(ABio, nullptr);
  return 1;
}

BioMethodPtr MakeBioMethod() {
  // A fresh type index keeps this method apart from OpenSSL's own BIO types.
  BioMethodPtr method(BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "wirebench socket"));
  if (!method || !BIO_meth_set_read(method.get(), LinkRead) ||
      !BIO_meth_set_write(method.get(), LinkWrite) || !BIO_meth_set_ctrl(method.get(), LinkCtrl) ||
      !BIO_meth_set_create(method.get(), LinkCreate) ||
      !BIO_meth_set_destroy(method.get(), LinkDestroy)) {
    throw EIdOSSLCreatingContextError(RSTLSCannotCreateLink);
  }
  return method;
}

String Utf16(const std::string& AText) {
  return FromUtf8(AText);
}

[[noreturn]] void FailLoading(const Char* AWhat, const std::string& AFile, bool AKey, bool ARoot) {
  // Queued OpenSSL reasons are appended after a colon. The flags choose the exception class: root
  // first, then key, then certificate.
  String message = FormatInvariant(RSTLSCannotLoad, {String(AWhat), Utf16(AFile)});
  const std::string reason = TakeErrorText();
  if (!reason.empty()) message += Utf16(": " + reason);
  if (ARoot) throw EIdOSSLLoadingRootCertError(message);
  if (AKey) throw EIdOSSLLoadingKeyError(message);
  throw EIdOSSLLoadingCertError(message);
}

int PasswordCallback(char* ABuffer, int ASize, int, void* AUserData) {
  const auto* settings = static_cast<const ContextSettings*>(AUserData);
  // Returning 0 when there is no password source makes an encrypted key fail to load.
  if (!settings->KeyPassword || ASize <= 0) return 0;
  std::string password = settings->KeyPassword();
  // The password is cut to the buffer size and not NUL-terminated, since OpenSSL uses the returned
  // length; the local copy is wiped afterwards.
  const size_t length = std::min(password.size(), static_cast<size_t>(ASize));
  std::memcpy(ABuffer, password.data(), length);
  OPENSSL_cleanse(password.data(), password.size());
  return static_cast<int>(length);
}

void LoadTrustStore(SSL_CTX* ACtx, const ContextSettings& ASettings) {
  // With neither a CA file nor a folder, the system's default trust locations are used; otherwise
  // only the given ones.
  if (ASettings.CAFile.empty() && ASettings.CAPath.empty()) {
    if (SSL_CTX_set_default_verify_paths(ACtx) != 1) {
      FailLoading(RSTLSTrustStore, "", false, true);
    }
    return;
  }
  if (!ASettings.CAFile.empty() && SSL_CTX_load_verify_file(ACtx, ASettings.CAFile.c_str()) != 1) {
    FailLoading(RSTLSCAFile, ASettings.CAFile, false, true);
  }
  if (!ASettings.CAPath.empty() && SSL_CTX_load_verify_dir(ACtx, ASettings.CAPath.c_str()) != 1) {
    FailLoading(RSTLSCAFolder, ASettings.CAPath, false, true);
  }
}

void LoadClientCertificate(SSL_CTX* ACtx, const ContextSettings& ASettings) {
  if (ASettings.CertFile.empty()) return;
  if (SSL_CTX_use_certificate_chain_file(ACtx, ASettings.CertFile.c_str()) != 1) {
    FailLoading(RSTLSClientCertificate, ASettings.CertFile, false, false);
  }
  // Without a KeyFile, the key is read from the certificate file, which then holds both in PEM.
  const std::string& keyFile = ASettings.KeyFile.empty() ? ASettings.CertFile : ASettings.KeyFile;
  // The password is asked only now, and only if the key is encrypted.
  SSL_CTX_set_default_passwd_cb(ACtx, PasswordCallback);
  SSL_CTX_set_default_passwd_cb_userdata(ACtx, const_cast<ContextSettings*>(&ASettings));
  const int loaded = SSL_CTX_use_PrivateKey_file(ACtx, keyFile.c_str(), SSL_FILETYPE_PEM);
  // Cleared right after loading, so the context keeps no pointer to ASettings once the constructor
  // returns.
  SSL_CTX_set_default_passwd_cb(ACtx, nullptr);
  SSL_CTX_set_default_passwd_cb_userdata(ACtx, nullptr);
  if (loaded != 1) FailLoading(RSTLSClientKey, keyFile, true, false);
  // Checks that the loaded key belongs to the certificate; a mismatch is reported with the
  // certificate file's name.
  if (SSL_CTX_check_private_key(ACtx) != 1) {
    FailLoading(RSTLSClientKeyMatching, ASettings.CertFile, true, false);
  }
}

}  // namespace

void SslFree::operator()(SSL* AValue) const {
  SSL_free(AValue);
}

void ClientContextFree::operator()(ClientContext* AValue) const {
  // Deletes through unique_ptr, so a null pointer deletes nothing.
  std::unique_ptr<ClientContext> owned(AValue);
}

// --- the context --------------------------------------------------------------------

ClientContext::ClientContext(const ContextSettings& ASettings)
    : FCtx(SSL_CTX_new(TLS_client_method())), FBioMethod(MakeBioMethod()) {
  SSL_CTX* ctx = FCtx.get();
  if (!ctx) throw EIdOSSLCreatingContextError(RSTLSCannotCreateContext);
  if (SSL_CTX_set_min_proto_version(ctx, ASettings.MinVersion) != 1) {
    throw EIdOSSLCreatingContextError(RSTLSMinVersionUnsupported);
  }
  LoadTrustStore(ctx, ASettings);
  LoadClientCertificate(ctx, ASettings);
  // With no callback, OpenSSL's own chain check decides under VERIFY_PEER; under VERIFY_NONE the
  // handshake goes on whatever the result.
  SSL_CTX_set_verify(ctx, ASettings.VerifyPeer ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
  // The ALPN list in wire form is a length byte followed by that many name bytes; sizeof minus one
  // leaves out the string's terminating NUL.
  static constexpr unsigned char kAlpn[] = "\x08http/1.1";
  SSL_CTX_set_alpn_protos(ctx, kAlpn, sizeof(kAlpn) - 1);
  // Partial writes let a write report what went out; reading ahead takes
  // whole socket buffers at a time instead of one record header each.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                            SSL_MODE_AUTO_RETRY);
  SSL_CTX_set_read_ahead(ctx, 1);
  // Sessions are kept only in FSessions, not in OpenSSL's internal cache, and reach it through
  // OnNewSession.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(ctx, OnNewSession);
  // OnNewSession finds this object again through the context's app data.
  SSL_CTX_set_app_data(ctx, this);
}

SslPtr ClientContext::NewConnection(int AFd, const std::string& AOrigin) {
  SslPtr ssl(SSL_new(FCtx.get()));
  // A null SSL skips BIO creation and throws below; SslPtr frees an SSL that was made.
  BIO* bio = ssl ? BIO_new(FBioMethod.get()) : nullptr;
  if (!bio) throw EIdOSSLCreatingContextError(RSTLSCannotCreateConnection);
  auto link = std::make_unique<SocketLink>();
  link->Fd = AFd;
  link->Origin = AOrigin;
  // From here the BIO owns the link, and LinkDestroy deletes it.
  BIO_set_data(bio, link.release());
  // One BIO serves both directions, and the SSL object now owns it.
  SSL_set_bio(ssl.get(), bio, bio);
  const auto known = FSessions.find(AOrigin);
  // A session that can no longer resume is not offered, so a full handshake follows.
  if (known != FSessions.end() && SSL_SESSION_is_resumable(known->second.get())) {
    SSL_set_session(ssl.get(), known->second.get());
  }
  return ssl;
}

// TLS 1.3 sends its tickets after the handshake, so sessions are taken as
// they arrive rather than at the end of the handshake.
int ClientContext::OnNewSession(SSL* ASsl, SSL_SESSION* ASession) {
  auto* self = static_cast<ClientContext*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ASsl)));
  const SocketLink* link = LinkOf(SSL_get_rbio(ASsl));
  if (!self || !link) return 0;
  // Returning 1 tells OpenSSL that the reference now belongs to FSessions; a newer session for the
  // same origin replaces and frees the older one.
  self->FSessions[link->Origin] = SessionPtr(ASession);
  return 1;
}

// --- error words --------------------------------------------------------------------

int TakeSocketError(SSL* ASsl) {
  BIO* bio = ASsl ? SSL_get_rbio(ASsl) : nullptr;
  SocketLink* link = bio ? LinkOf(bio) : nullptr;
  // Returns 0 for a null SSL or for one whose BIO has no link.
  if (!link) return 0;
  const int error = link->LastError;
  link->LastError = 0;
  return error;
}

std::string TakeErrorText() {
  std::string text;
  while (const unsigned long code = ERR_get_error()) {
    const char* reason = ERR_reason_error_string(code);
    std::string part = reason ? reason : "error " + std::to_string(ERR_GET_REASON(code));
    // A reason already in the text is skipped, so a repeated queue entry appears once; reasons
    // without a name read "error N".
    if (text.find(part) != std::string::npos) continue;
    if (!text.empty()) text += "; ";
    text += part;
  }
  return text;
}

String VerifyResultText(long AResult) {
  switch (AResult) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return RSTLSCertExpired;
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return RSTLSCertNotYetValid;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return RSTLSCertUnknownIssuer;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      return RSTLSCertSelfSigned;
    case X509_V_ERR_HOSTNAME_MISMATCH:
      return RSTLSCertHostMismatch;
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return RSTLSCertAddressMismatch;
    case X509_V_ERR_CERT_REVOKED:
      return RSTLSCertRevoked;
    default:
      // Other results use OpenSSL's own text.
      return Utf16(X509_verify_cert_error_string(AResult));
  }
}

std::string NameText(X509_NAME* AName) {
  if (!AName) return {};
  BIO* out = BIO_new(BIO_s_mem());
  if (!out) return {};
  // ESC_MSB is cleared so bytes above 127, as in UTF-8 names, print as they are instead of as
  // escapes.
  X509_NAME_print_ex(out, AName, 0, XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);
  char* data = nullptr;
  const long length = BIO_get_mem_data(out, &data);
  // The memory BIO's data is not NUL-terminated, so the text is copied by length.
  std::string text(data, static_cast<size_t>(length > 0 ? length : 0));
  BIO_free(out);
  return text;
}

std::string TimeText(const ASN1_TIME* ATime) {
  struct tm parts {};
  if (!ATime || ASN1_TIME_to_tm(ATime, &parts) != 1) return {};
  char text[32];
  // ASN1_TIME_to_tm gives UTC parts, so the GMT label holds; the 32-byte buffer fits the 23
  // characters written.
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S GMT", &parts);
  return text;
}

}  // namespace wb::tlsdetail
