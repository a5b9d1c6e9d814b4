/*
 * Makes a certificate authority and a server certificate for this run with OpenSSL, writes the
 * authority as PEM into a newly made private temporary folder, and builds the TLS server context
 * that DemoServer uses. DemoAuthority runs the steps in order: keys, the self-signed authority,
 * the server certificate it signs, the PEM file, then the context. The authority's key is freed
 * before the context is made. Each OpenSSL failure goes through Check and becomes a
 * std::runtime_error carrying the latest queued OpenSSL reason.
 */
#include "demo/DemoTls.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace wb::demo {

namespace {

constexpr long kHour = 60 * 60;
// Valid from an hour ago, so that a clock a little behind still accepts
// it, for one day: long enough for any demo run, short enough to be
// useless if it leaks.
constexpr long kBackdate = kHour;
constexpr long kValidity = 24 * kHour;
constexpr char kOrganization[] = "Wirebench demo sites";
constexpr char kServerNames[] = "DNS:localhost,IP:127.0.0.1";

struct KeyFree {
  void operator()(EVP_PKEY* AKey) const { EVP_PKEY_free(AKey); }
};
struct CertFree {
  void operator()(X509* ACert) const { X509_free(ACert); }
};
struct BioFree {
  void operator()(BIO* ABio) const { BIO_free(ABio); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

// Only the most recent queued error gives the message text, but the whole queue is cleared, so
// stale errors cannot show up in a later failure's message.
void Check(bool AOk, const char* AWhat) {
  if (AOk) return;
  char reason[256] = "";
  if (const unsigned long code = ERR_peek_last_error()) {
    ERR_error_string_n(code, reason, sizeof reason);
  }
  ERR_clear_error();
  throw std::runtime_error(std::string("demo certificate authority: ") + AWhat + " failed" +
                           (reason[0] ? std::string(" (") + reason + ")" : std::string()));
}

KeyPtr NewKey() {
  KeyPtr key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "making a P-256 key");
  return key;
}

// A random positive serial number, so that no two runs share one.
void SetRandomSerial(X509* ACert) {
  uint64_t serial = 0;
  Check(RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial) == 1,
        "drawing a serial number");
  // The shift clears the top bit, so the value stays positive even when read as signed 64-bit, and
  // OR 1 makes it non-zero: all-zero bits give 1, all-one bits give 2^63 - 1.
  serial = (serial >> 1) | 1;
  Check(ASN1_INTEGER_set_uint64(X509_get_serialNumber(ACert), serial) == 1,
        "setting the serial number");
}

void AddExtension(X509* ACert, X509* AIssuer, int ANid, const char* AValue) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The issuer is where the authority key identifier is taken from; for the self-signed authority,
  // the issuer is the certificate itself.
  X509V3_set_ctx(&ctx, AIssuer, ACert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, ANid, AValue);
  Check(extension != nullptr, "making a certificate extension");
  const int added = X509_add_ext(ACert, extension, -1);
  X509_EXTENSION_free(extension);
  Check(added == 1, "adding a certificate extension");
}

void SetName(X509_NAME* AName, const char* ACommonName) {
  const auto text = [](const char* AValue) {
    return reinterpret_cast<const unsigned char*>(AValue);
  };
  Check(
      X509_NAME_add_entry_by_txt(AName, "O", MBSTRING_ASC, text(kOrganization), -1, -1, 0) == 1 &&
          X509_NAME_add_entry_by_txt(AName, "CN", MBSTRING_ASC, text(ACommonName), -1, -1, 0) == 1,
      "naming a certificate");
}

// The authority signs itself (AIssuer null); the server certificate names
// ASubjectAltNames and may serve TLS only.
CertPtr SignCertificate(const char* ACommonName, const char* ASubjectAltNames, EVP_PKEY* AKey,
                        X509* AIssuer, EVP_PKEY* AIssuerKey) {
  CertPtr cert(X509_new());
  Check(cert != nullptr, "X509_new");
  X509* x = cert.get();
  const bool authority = AIssuer == nullptr;
  Check(X509_set_version(x, X509_VERSION_3) == 1, "setting the version");
  SetRandomSerial(x);
  Check(X509_gmtime_adj(X509_getm_notBefore(x), -kBackdate) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(x), kValidity) != nullptr,
        "setting the validity");
  Check(X509_set_pubkey(x, AKey) == 1, "setting the public key");
  SetName(X509_get_subject_name(x), ACommonName);
  X509* issuer = authority ? x : AIssuer;
  Check(X509_set_issuer_name(x, X509_get_subject_name(issuer)) == 1, "setting the issuer");
  // The subject key identifier comes first, because the authority key identifier with keyid:always
  // takes a key identifier from the issuer, which for the authority is this same certificate.
  AddExtension(x, issuer, NID_subject_key_identifier, "hash");
  AddExtension(x, issuer, NID_authority_key_identifier, "keyid:always");
  if (authority) {
    // pathlen:0 limits the authority to signing end-entity certificates, not further authorities.
    AddExtension(x, issuer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    AddExtension(x, issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(x, issuer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(x, issuer, NID_key_usage, "critical,digitalSignature");
    AddExtension(x, issuer, NID_ext_key_usage, "serverAuth");
    AddExtension(x, issuer, NID_subject_alt_name, ASubjectAltNames);
  }
  Check(X509_sign(x, authority ? AKey : AIssuerKey, EVP_sha256()) > 0, "signing a certificate");
  return cert;
}

std::string PemOf(X509* ACert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  Check(bio != nullptr && PEM_write_bio_X509(bio.get(), ACert) == 1, "encoding a certificate");
  char* data = nullptr;
  // The memory BIO's data has no terminating NUL, so the string is built from the reported size
  // and copied out before the BIO is freed.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

// A file that did not exist before, written whole.
void WriteNewFile(const std::string& APath, const std::string& AContent) {
  // O_EXCL fails if the name already exists and O_NOFOLLOW refuses a symbolic link, so the content
  // always goes into a newly created file with mode 0600.
  const int fd = ::open(APath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    throw std::runtime_error("cannot create " + APath + ": " + std::strerror(errno));
  }
  size_t done = 0;
  // write may take only part of the buffer, so the loop resumes at offset done; EINTR retries, and
  // any other error closes the descriptor and throws with the saved errno.
  while (done < AContent.size()) {
    const ssize_t n = ::write(fd, AContent.data() + done, AContent.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = errno;
      ::close(fd);
      throw std::runtime_error("cannot write " + APath + ": " + std::strerror(error));
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) throw std::runtime_error("cannot write " + APath);
}

// The client offers "http/1.1"; that is what the sites speak.
int SelectHttp11(SSL*, const unsigned char** VOut, unsigned char* VOutLength,
                 const unsigned char* AOffered, unsigned int AOfferedLength, void*) {
  static const unsigned char kHttp11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  unsigned char* selected = nullptr;
  // On success, selected points into kHttp11 or into the client's list. If the client offered no
  // http/1.1, NOACK lets the handshake continue without ALPN instead of failing it.
  if (SSL_select_next_proto(&selected, VOutLength, kHttp11, sizeof kHttp11, AOffered,
                            AOfferedLength) != OPENSSL_NPN_NEGOTIATED) {
    return SSL_TLSEXT_ERR_NOACK;
  }
  *VOut = selected;
  return SSL_TLSEXT_ERR_OK;
}

ServerContextPtr MakeServerContext(X509* ACert, EVP_PKEY* AKey) {
  ServerContextPtr ctx(SSL_CTX_new(TLS_server_method()));
  Check(ctx != nullptr, "creating the server's TLS context");
  SSL_CTX* c = ctx.get();
  Check(SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION) == 1, "setting the oldest TLS version");
  Check(SSL_CTX_use_certificate(c, ACert) == 1, "using the server certificate");
  Check(SSL_CTX_use_PrivateKey(c, AKey) == 1, "using the server key");
  // Mismatched key and certificate fail here, once, rather than in every handshake.
  Check(SSL_CTX_check_private_key(c) == 1, "matching the server key");
  // The server writes from a buffer that stays put between tries, record
  // by record, without blocking.
  SSL_CTX_set_mode(c, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // A client that goes away without close_notify has only cut its own
  // request short, and that request is not answered anyway.
  SSL_CTX_set_options(c, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_alpn_select_cb(c, SelectHttp11, nullptr);
  return ctx;
}

}  // namespace

void ServerContextFree::operator()(ssl_ctx_st* AContext) const {
  SSL_CTX_free(AContext);
}

PrivateFolder::PrivateFolder(const std::string& APrefix) {
  const char* tmp = std::getenv("TMPDIR");
  // TMPDIR is used only when it is an absolute path; unset, empty or relative values fall back to
  // /tmp.
  const std::string base = tmp && tmp[0] == '/' ? tmp : "/tmp";
  // mkdtemp replaces the six trailing X characters in place, which is why path is passed through
  // data(); FPath is set only after it succeeds.
  std::string path = base + "/" + APrefix + "XXXXXX";
  // mkdtemp makes the folder with mode 0700.
  if (::mkdtemp(path.data()) == nullptr) {
    throw std::runtime_error("cannot make a private folder in " + base + ": " +
                             std::strerror(errno));
  }
  FPath = path;
}

PrivateFolder::~PrivateFolder() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing; a folder that cannot be removed is
  // left behind silently.
  std::filesystem::remove_all(FPath, ignored);
}

DemoAuthority::DemoAuthority() : FFolder("wirebench-demo-ca-") {
  // The server key lives outside the block so it lasts until the context is built, while the
  // authority's key dies with the block.
  const KeyPtr serverKey = NewKey();
  CertPtr serverCert;
  {
    const KeyPtr caKey = NewKey();
    const CertPtr ca = SignCertificate("Wirebench demo certificate authority", nullptr, caKey.get(),
                                       nullptr, nullptr);
    serverCert = SignCertificate("localhost", kServerNames, serverKey.get(), ca.get(), caKey.get());
    FCAFile = FFolder.Path() + "/ca.pem";
    WriteNewFile(FCAFile, PemOf(ca.get()));
  }  // The authority's key is gone here: it can sign nothing more.
  // The context takes references of its own to the certificate and key, so it stays usable after
  // serverCert and serverKey are freed at the end of the constructor.
  FContext = MakeServerContext(serverCert.get(), serverKey.get());
}

}  // namespace wb::demo
