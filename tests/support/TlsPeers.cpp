/*
 * Builds the TLS test fixtures: a PKI of a trusted CA, an untrusted CA and leaf certificates
 * written as PEM files; a scripted TLS server on its own thread; nginx serving files over TLS; and
 * child peers started through PeerProcess. nginx and PeerProcess both start a program the same
 * way. They pick a port by briefly binding a probe listener, write a configuration naming it,
 * start the child and poll with connects until it listens. They retry with a new port, up to three
 * tries, when the port was taken in between.
 */
#include "support/TlsPeers.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "support/Peers.h"

namespace wb::test {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Seconds in a day, for validity offsets that X509_gmtime_adj counts from now.
constexpr long kDay = 24 * 60 * 60;

void WriteText(const std::string& APath, const std::string& AContent) {
  fs::create_directories(fs::path(APath).parent_path());
  std::ofstream out(APath, std::ios::binary | std::ios::trunc);
  out << AContent;
  if (!out) throw std::runtime_error("cannot write " + APath);
}

// Empty when the file cannot be read.
std::string ReadText(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// --- certificates --------------------------------------------------------------------

struct KeyFree {
  void operator()(EVP_PKEY* AKey) const { EVP_PKEY_free(AKey); }
};
struct CertFree {
  void operator()(X509* ACert) const { X509_free(ACert); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

// Turns an OpenSSL failure into an exception naming the step, so TestPki's constructor fails
// rather than writing a broken certificate.
void Check(bool AOk, const char* AWhat) {
  if (!AOk) throw std::runtime_error(std::string("test certificate: ") + AWhat + " failed");
}

KeyPtr NewKey() {
  KeyPtr key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "key generation");
  return key;
}

// Offsets are seconds from now; the defaults make a certificate valid from yesterday for thirty
// days. Authority makes a CA, and ClientAuth gives a leaf the clientAuth purpose instead of
// serverAuth.
struct CertProfile {
  std::string CommonName;
  std::string SubjectAltName;  // "DNS:localhost,IP:127.0.0.1", or empty
  long NotBeforeOffset = -kDay;
  long NotAfterOffset = 30 * kDay;
  bool Authority = false;
  bool ClientAuth = false;
};

// The context names issuer and subject, so values such as "hash" and "keyid:always" can be
// computed from their keys; X509_add_ext copies the extension, so the local one is freed.
void AddExtension(X509* ACert, X509* AIssuer, int ANid, const std::string& AValue) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, AIssuer, ACert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, ANid, AValue.c_str());
  Check(ext != nullptr, "extension");
  X509_add_ext(ACert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Self-signed when AIssuer is null.
CertPtr MakeCert(const CertProfile& ASpec, EVP_PKEY* AKey, X509* AIssuer, EVP_PKEY* AIssuerKey) {
  // Shared by every certificate of the process, so each gets its own serial: the first 1000, the
  // next 1001.
  static std::atomic<long> serial{1000};
  CertPtr cert(X509_new());
  Check(cert != nullptr, "X509_new");
  X509* x = cert.get();
  // The value 2 means X.509 v3, the version that carries extensions.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
  X509_gmtime_adj(X509_getm_notBefore(x), ASpec.NotBeforeOffset);
  X509_gmtime_adj(X509_getm_notAfter(x), ASpec.NotAfterOffset);
  X509_set_pubkey(x, AKey);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Wirebench Test"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(ASpec.CommonName.c_str()), -1,
                             -1, 0);
  // A self-signed certificate is its own issuer: the issuer name equals the subject name, and it
  // is signed with its own key below.
  X509* issuer = AIssuer ? AIssuer : x;
  X509_set_issuer_name(x, X509_get_subject_name(issuer));
  AddExtension(x, issuer, NID_basic_constraints, ASpec.Authority ? "critical,CA:TRUE" : "CA:FALSE");
  AddExtension(x, issuer, NID_subject_key_identifier, "hash");
  AddExtension(x, issuer, NID_authority_key_identifier, "keyid:always");
  if (ASpec.Authority) {
    AddExtension(x, issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(x, issuer, NID_key_usage, "critical,digitalSignature");
    AddExtension(x, issuer, NID_ext_key_usage, ASpec.ClientAuth ? "clientAuth" : "serverAuth");
  }
  // With an empty SubjectAltName the host appears only in the common name, as the "cnonly" leaf
  // needs.
  if (!ASpec.SubjectAltName.empty()) {
    AddExtension(x, issuer, NID_subject_alt_name, ASpec.SubjectAltName);
  }
  // X509_sign returns the signature size, or 0 on failure.
  Check(X509_sign(x, AIssuerKey ? AIssuerKey : AKey, EVP_sha256()) > 0, "signing");
  return cert;
}

// The file is closed before the check, so a failed write does not leave it open.
void WritePem(const std::string& APath, X509* ACert) {
  FILE* file = std::fopen(APath.c_str(), "w");
  Check(file != nullptr, "opening a certificate file");
  const int ok = PEM_write_X509(file, ACert);
  std::fclose(file);
  Check(ok == 1, "writing a certificate");
}

// With a password the key is encrypted with AES-256-CBC, otherwise written as plain PEM.
void WriteKey(const std::string& APath, EVP_PKEY* AKey, const char* APassword = nullptr) {
  FILE* file = std::fopen(APath.c_str(), "w");
  Check(file != nullptr, "opening a key file");
  const int ok = APassword
                     ? PEM_write_PrivateKey(file, AKey, EVP_aes_256_cbc(), nullptr, 0, nullptr,
                                            const_cast<char*>(APassword))
                     : PEM_write_PrivateKey(file, AKey, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(file);
  Check(ok == 1, "writing a key");
}

// --- waiting for a peer ------------------------------------------------------------

uint16_t FreePort() {
  // The probe closes on return, so the port is only likely to stay free; another process may take
  // it before the child binds, which the callers' retries cover.
  LoopbackListener probe;
  return probe.Port();
}

// Polls with a connect every 20 ms for up to 10 s, and gives up at once when the child has exited,
// as on a bad configuration. Each probe connection closes immediately.
bool WaitUntilListening(ChildProcess& AChild, uint16_t APort) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    if (!AChild.Running()) return false;
    if (ConnectTo(APort).Valid()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Byte i is i mod 251: bytes run 0 to 250, then byte 251 is 0 again.
std::string PatternBytes(size_t ACount) {
  std::string bytes(ACount, '\0');
  for (size_t i = 0; i < ACount; ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

}  // namespace

bool RequirePeers() {
  return UnderCi();
}

// Only the trusted CA goes to CAPath; the other CA exists only to sign "unknownca", so that leaf
// chains to an authority missing from that file.
TestPki::TestPki() : FDir("wirebench-pki") {
  KeyPtr caKey = NewKey();
  CertPtr ca = MakeCert({"Wirebench Test CA", "", -kDay, 30 * kDay, true, false}, caKey.get(),
                        nullptr, nullptr);
  WritePem(CAPath(), ca.get());
  KeyPtr otherCaKey = NewKey();
  CertPtr otherCa = MakeCert({"Untrusted Test CA", "", -kDay, 30 * kDay, true, false},
                             otherCaKey.get(), nullptr, nullptr);
  const std::string both = "DNS:localhost,IP:127.0.0.1";
  struct Leaf {
    const char* Name;
    CertProfile Profile;
    X509* Issuer;
    EVP_PKEY* IssuerKey;
  };
  // Fields not listed keep their defaults, so "good" is valid from yesterday for thirty days,
  // "expired" ran from ten days ago until yesterday and "notyet" starts tomorrow.
  const Leaf leaves[] = {
      {"good", {"localhost", "DNS:localhost,DNS:example.test,IP:127.0.0.1"}, ca.get(), caKey.get()},
      {"expired", {"localhost", both, -10 * kDay, -kDay}, ca.get(), caKey.get()},
      {"notyet", {"localhost", both, kDay, 10 * kDay}, ca.get(), caKey.get()},
      {"wronghost", {"other.example", "DNS:other.example"}, ca.get(), caKey.get()},
      {"iponly", {"127.0.0.1", "IP:127.0.0.1"}, ca.get(), caKey.get()},
      {"cnonly", {"example.test", ""}, ca.get(), caKey.get()},
      {"selfsigned", {"localhost", both}, nullptr, nullptr},
      {"unknownca", {"localhost", both}, otherCa.get(), otherCaKey.get()},
      {"client", {"wirebench client", "", -kDay, 30 * kDay, false, true}, ca.get(), caKey.get()},
  };
  for (const Leaf& leaf : leaves) {
    KeyPtr key = NewKey();
    CertPtr cert = MakeCert(leaf.Profile, key.get(), leaf.Issuer, leaf.IssuerKey);
    WritePem(CertPath(leaf.Name), cert.get());
    const bool client = std::string(leaf.Name) == "client";
    // Only the client key is encrypted, under ClientKeyPassword().
    WriteKey(KeyPath(leaf.Name), key.get(), client ? ClientKeyPassword() : nullptr);
  }
}

// --- the scripted server --------------------------------------------------------------

ScriptedTlsServer::ScriptedTlsServer(const std::string& ACertFile, const std::string& AKeyFile,
                                     TlsScript AScript)
    : FCertFile(ACertFile), FKeyFile(AKeyFile), FScript(std::move(AScript)) {
  // Started in the body, after the file names and script are set, because Run reads them at once
  // on the new thread.
  FThread = std::thread([this] { Run(); });
}

// Run checks FStop between 100 ms accepts and Serve between reads, so an idle connection can delay
// the join up to the socket's 5 s time-out.
ScriptedTlsServer::~ScriptedTlsServer() {
  FStop = true;
  FThread.join();
}

// Copies under FLock, since the server thread appends while a test reads.
std::vector<std::string> ScriptedTlsServer::Heads() {
  std::lock_guard<std::mutex> lock(FLock);
  return FHeads;
}

std::vector<std::string> ScriptedTlsServer::ServerNames() {
  std::lock_guard<std::mutex> lock(FLock);
  return FServerNames;
}

void ScriptedTlsServer::Run() {
  // One context for every connection, so that its session tickets resume.
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx(SSL_CTX_new(TLS_server_method()),
                                                        SSL_CTX_free);
  // If the certificate or key does not load, the thread ends without accepting any connection.
  if (!ctx || SSL_CTX_use_certificate_chain_file(ctx.get(), FCertFile.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx.get(), FKeyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    return;
  }
  // Accepting stops after 30 s even when FStop stays false.
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!FStop && Clock::now() < deadline) {
    // Connections are served one at a time: the next accept waits until Serve returns.
    UniqueFd fd = FListener.Accept(100);
    if (!fd.Valid()) continue;
    SendWithoutDelay(fd.Get());  // a stray record leaves when it is written
    // Counted before the handshake, so failed handshakes count too.
    ++FConnections;
    Serve(ctx.get(), fd.Get());
  }
}

void ScriptedTlsServer::Serve(SSL_CTX* ACtx, int AFd) {
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(ACtx), SSL_free);
  SSL_set_fd(ssl.get(), AFd);
  // The accepted socket has 5 s time-outs, so a silent client ends here.
  if (SSL_accept(ssl.get()) != 1) {
    // Keeps this failure in OpenSSL's per-thread error queue from showing up in a later call.
    ERR_clear_error();
    return;
  }
  {
    const char* name = SSL_get_servername(ssl.get(), TLSEXT_NAMETYPE_host_name);
    std::lock_guard<std::mutex> lock(FLock);
    // An empty name marks a client that sent no SNI.
    FServerNames.emplace_back(name != nullptr ? name : "");
  }
  std::string pending;
  char buffer[4096];
  while (!FStop) {
    // Requests may arrive split or pipelined, so reads append to pending until a whole head is
    // there.
    const size_t end = pending.find("\r\n\r\n");
    if (end == std::string::npos) {
      const int count = SSL_read(ssl.get(), buffer, sizeof buffer);
      if (count <= 0) break;
      pending.append(buffer, static_cast<size_t>(count));
      continue;
    }
    {
      std::lock_guard<std::mutex> lock(FLock);
      // The head keeps its blank line; what follows stays in pending: "GET /a ...\r\n\r\nGET /b"
      // records the first head and keeps "GET /b".
      FHeads.push_back(pending.substr(0, end + 4));
    }
    pending.erase(0, end + 4);
    ++FRequests;
    // The same Response answers every head; an empty one writes nothing.
    const int size = static_cast<int>(FScript.Response.size());
    if (size > 0 && SSL_write(ssl.get(), FScript.Response.data(), size) <= 0) break;
    // CloseNotify sends close_notify before ending; Abrupt ends without it, and Run's fd closes
    // the socket on leaving scope.
    if (FScript.Close == TlsClose::CloseNotify) {
      SSL_shutdown(ssl.get());
      break;
    }
    if (FScript.Close == TlsClose::Abrupt) break;
    // A stray write follows each response after StrayDelayUs, then the loop waits for the next
    // request.
    if (!FScript.Stray.empty()) {
      std::this_thread::sleep_for(std::chrono::microseconds(FScript.StrayDelayUs));
      if (SSL_write(ssl.get(), FScript.Stray.data(), static_cast<int>(FScript.Stray.size())) <= 0) {
        break;
      }
    }
  }
  ERR_clear_error();
  // Abrupt: the socket closes under the TLS session, with no close_notify.
}

// --- nginx ---------------------------------------------------------------------------

NginxTlsServer::NginxTlsServer(const std::string& ACertFile, const std::string& AKeyFile)
    : FDir("wirebench-nginx-tls") {
  // The temp paths below point here, so nginx needs no system folders.
  const std::string dir = FDir.Path();
  fs::create_directories(dir + "/tmp");
  WriteFile("hello.txt", "hello from nginx\n");
  // 4 MiB plus 17 bytes, 4194321 in all, so the size is not a multiple of 4096.
  WriteFile("big.bin", PatternBytes(4 * 1024 * 1024 + 17));
  // The page has no 'x', so sub_filter changes no byte but still drops the length.
  WriteFile("chunked/page.txt", std::string(100000, 'c') + "\n");
  for (int attempt = 0; attempt < 3 && !FProcess; ++attempt) {
    const uint16_t port = FreePort();
    std::ostringstream c;
    c << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
      << "pid " << dir << "/nginx.pid;\nerror_log " << dir << "/error.log info;\n";
    if (::geteuid() == 0) c << "user root;\n";
    // $connection, the first field of each access line, is nginx's connection serial, which
    // ConnectionCount reads.
    c << "events { worker_connections 64; }\nhttp {\n"
      << "  log_format conn '$connection \"$request\" $status';\n"
      << "  access_log " << dir << "/access.log conn;\n"
      << "  client_body_temp_path " << dir << "/tmp/body;\n"
      << "  proxy_temp_path " << dir << "/tmp/proxy;\n"
      << "  fastcgi_temp_path " << dir << "/tmp/fastcgi;\n"
      << "  uwsgi_temp_path " << dir << "/tmp/uwsgi;\n"
      << "  scgi_temp_path " << dir << "/tmp/scgi;\n"
      << "  types { text/plain txt; application/octet-stream bin; }\n"
      << "  keepalive_timeout 15s;\n  keepalive_requests 100000;\n"
      << "  server {\n    listen 127.0.0.1:" << port << " ssl;\n"
      << "    server_name localhost;\n"
      << "    ssl_certificate " << ACertFile << ";\n    ssl_certificate_key " << AKeyFile
      << ";\n    ssl_protocols TLSv1.2 TLSv1.3;\n"
      << "    ssl_session_cache shared:wb:1m;\n    ssl_session_tickets on;\n"
      << "    root " << dir
      << "/www;\n"
      // The substitution drops the length: chunked for HTTP/1.1, until
      // close for HTTP/1.0.
      << "    location /chunked/ { sub_filter_types text/plain; sub_filter 'x' 'y'; }\n"
      << "    location / { }\n  }\n}\n";
    WriteText(dir + "/nginx.conf", c.str());
    auto process = std::make_unique<ChildProcess>(
        std::vector<std::string>{NginxServer::kBinary, "-p", dir + "/", "-c", dir + "/nginx.conf",
                                 "-e", dir + "/error.log"},
        dir + "/output.log");
    // A try that never listens is dropped; only a listening process is kept.
    if (WaitUntilListening(*process, port)) {
      FPort = port;
      FProcess = std::move(process);
    }
  }
  if (!FProcess) {
    throw std::runtime_error("nginx did not start:\n" + ReadText(dir + "/error.log") +
                             ReadText(dir + "/output.log"));
  }
}

NginxTlsServer::~NginxTlsServer() {
  // Stops nginx before FDir and the other members are destroyed.
  FProcess.reset();
}

void NginxTlsServer::WriteFile(const std::string& ARelativePath,
                               const std::string& AContent) const {
  WriteText(FDir.Path() + "/www/" + ARelativePath, AContent);
}

std::vector<std::string> NginxTlsServer::AccessLines() const {
  // nginx writes each line when the request ends; give it a moment.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::vector<std::string> lines;
  std::istringstream in(ReadText(FDir.Path() + "/access.log"));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// Counts distinct connection serials: lines starting "5 ...", "5 ..." and "6 ..." give 2.
int NginxTlsServer::ConnectionCount() const {
  std::set<std::string> serials;
  for (const std::string& line : AccessLines()) serials.insert(line.substr(0, line.find(' ')));
  return static_cast<int>(serials.size());
}

// --- other programs --------------------------------------------------------------------

std::string FindProgram(const std::string& AName) {
  // /usr/bin and /usr/sbin come first, then each non-empty PATH entry in order; an empty result
  // means not found.
  for (const char* dir : {"/usr/bin/", "/usr/sbin/"}) {
    const std::string path = dir + AName;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = dir + "/" + AName;
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

PeerProcess::PeerProcess(const std::string& AName, std::vector<std::string> AArgv,
                         const std::string& ADir, const std::function<void(uint16_t)>& APrepare)
    : FLog(ADir + "/" + AName + ".log") {
  // APrepare runs before each start, so the configuration names this try's port.
  for (int attempt = 0; attempt < 3 && !FProcess; ++attempt) {
    const uint16_t port = FreePort();
    if (APrepare) APrepare(port);
    std::vector<std::string> argv = AArgv;
    for (std::string& arg : argv) {
      // Only the first "{port}" in each argument is replaced; 6 is its length.
      const size_t at = arg.find("{port}");
      if (at != std::string::npos) arg.replace(at, 6, std::to_string(port));
    }
    // The child's output goes to FLog, the file Output() reads and the start error quotes.
    auto process = std::make_unique<ChildProcess>(argv, FLog);
    if (WaitUntilListening(*process, port)) {
      FPort = port;
      FProcess = std::move(process);
    }
  }
  if (!FProcess) throw std::runtime_error(AName + " did not start:\n" + Output());
}

// Stops the child before FLog and the other members are destroyed.
PeerProcess::~PeerProcess() {
  FProcess.reset();
}

std::string PeerProcess::Output() const {
  return ReadText(FLog);
}

TinyProxy::TinyProxy(const std::string& AUser, const std::string& APassword)
    : FDir("wirebench-tinyproxy") {
  const std::string dir = FDir.Path();
  const std::string binary = FindProgram("tinyproxy");
  if (binary.empty()) throw std::runtime_error("tinyproxy not found");
  // Captured by reference, which holds because PeerProcess runs it inside this constructor, once
  // per try.
  auto prepare = [&](uint16_t APort) {
    std::ostringstream c;
    c << "Port " << APort << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\n"
      << "LogLevel Info\nLogFile \"" << dir << "/tinyproxy.log\"\n"
      << "Allow 127.0.0.1\n";
    // No ConnectPort line: CONNECT is allowed to every port.
    if (!AUser.empty()) c << "BasicAuth " << AUser << " " << APassword << "\n";
    WriteText(dir + "/tinyproxy.conf", c.str());
  };
  // -d keeps tinyproxy in the foreground, so PeerProcess watches the proxy itself.
  FProcess = std::make_unique<PeerProcess>(
      "tinyproxy", std::vector<std::string>{binary, "-d", "-c", dir + "/tinyproxy.conf"}, dir,
      prepare);
}

// The proxy's own log, followed by what it wrote to its output.
std::string TinyProxy::Log() const {
  return ReadText(FDir.Path() + "/tinyproxy.log") + FProcess->Output();
}

}  // namespace wb::test
