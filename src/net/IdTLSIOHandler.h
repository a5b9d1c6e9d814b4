// The TLS I/O handler on OpenSSL 3. While PassThrough is true it is the
// plain socket handler; switching PassThrough off, or opening a connection
// with it off, runs the TLS handshake on the open socket, and from then on
// every read and write of the connection goes through TLS with the same
// contracts (time-outs, ReadTimeout, closed-connection detection, the
// input buffer).
//
// Secure by default: the peer must present a certificate that the system's
// trust store (or the CA file and folder given) vouches for and that names
// the host of URIToCheck (or Host), by DNS name or, for an IP literal, by
// address. Only TLS 1.2 and newer are spoken, ALPN offers "http/1.1", SNI is
// sent for names, and sessions are resumed on reconnects to the same origin.
// Every failure is an EIdOpenSSLError naming the host.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "net/IdSSLIOHandlerSocketBase.h"

typedef struct ssl_st SSL;

namespace wb {

namespace tlsdetail {
class ClientContext;
struct WIREBENCH_EXPORT SslFree {
  void operator()(SSL* AValue) const;
};
struct WIREBENCH_EXPORT ClientContextFree {
  void operator()(ClientContext* AValue) const;
};
}  // namespace tlsdetail

enum TIdTLSVersion { tlsv1_2, tlsv1_3 };

// Asked for the password of an encrypted client key. The password is
// handed to OpenSSL and wiped; it is never kept or logged.
using TIdTLSPasswordEvent = std::function<void(TComponent* ASender, String& VPassword)>;

// What the last handshake established, for display.
struct WIREBENCH_EXPORT TIdTLSConnectionInfo {
  String Host;
  String Version;  // "TLSv1.3"
  String Cipher;
  String ALPN;
  String Subject;
  String Issuer;
  String NotBefore;
  String NotAfter;
  // "ok", or why the certificate was not verified ("not verified (...)").
  String Verification;
  bool SessionReused = false;
};

class WIREBENCH_EXPORT TIdTLSIOHandler : public TIdSSLIOHandlerSocketBase {
 public:
  static const TIdIOHandlerClassInfo ClassInfo;

  using TIdSSLIOHandlerSocketBase::TIdSSLIOHandlerSocketBase;
  ~TIdTLSIOHandler() override;
  using TIdSSLIOHandlerSocketBase::Write;

  // Off on an open connection: the handshake runs at once. On with TLS
  // running: the TLS session stays until the connection closes.
  void SetPassThrough(bool AValue) override;
  void Close() override;
  bool Readable(int AMSec = IdTimeoutDefault) override;
  void CheckForDisconnect(bool ARaiseExceptionIfDisconnected = true,
                          bool AIgnoreBuffer = false) override;

  // Whether the connection currently speaks TLS.
  bool TLSActive() const { return FSSL != nullptr; }
  // Set after every successful handshake.
  const TIdTLSConnectionInfo& ConnectionInfo() const { return FConnectionInfo; }
  // How many handshakes succeeded so far: a change means a new connection.
  int HandshakeCount() const { return FHandshakeCount; }

  // --- settings (a change takes effect on the next connection)
  // Off means that any certificate is accepted: only for explicit requests.
  bool VerifyPeer() const { return FVerifyPeer; }
  void SetVerifyPeer(bool AValue);
  const String& CAFile() const { return FCAFile; }
  void SetCAFile(const String& AValue);
  const String& CAPath() const { return FCAPath; }
  void SetCAPath(const String& AValue);
  const String& CertFile() const { return FCertFile; }
  void SetCertFile(const String& AValue);
  // Empty: the key is in CertFile.
  const String& KeyFile() const { return FKeyFile; }
  void SetKeyFile(const String& AValue);
  TIdTLSVersion MinVersion() const { return FMinVersion; }
  void SetMinVersion(TIdTLSVersion AValue);
  const TIdTLSPasswordEvent& OnGetPassword() const { return FOnGetPassword; }
  void SetOnGetPassword(TIdTLSPasswordEvent AValue);

 protected:
  void ConnectPeer() override;
  int ReadFromTransport(TIdBytes& VBuffer) override;
  // Records are read after a readiness wait; only a handler that passes
  // bytes through as they are receives in one call.
  TReceiveWait ReceiveWithin(int AMSec, TIdBytes& VBuffer, int& VCount) override;
  int WriteToTransport(const TIdBytes& ABuffer, int AOffset, int ALength) override;
  void BeforeDestruction() override;

 private:
  // How a TLS read ended when it brought no data.
  enum class ReadEnd { None, WouldBlock, Closed, Truncated, Failed };

  void StartTLS();
  void Handshake(int ATimeout, bool AConnectBound);
  [[noreturn]] void FailHandshake(const String& AHost);
  void FillConnectionInfo();
  void ShutdownTLS();
  void InvalidateContext();
  tlsdetail::ClientContext& Context();
  // The host the certificate must name and the origin its session is kept
  // for, from URIToCheck, else Host and Port.
  String VerifyHost() const;
  std::string Origin() const;
  // Waits until the socket is readable (AForWrite: writable) or AMSec runs
  // out (-2: no limit).
  bool WaitSocket(bool AForWrite, int AMSec);
  // One SSL_read or SSL_peek; > 0 bytes, else 0 with the reason in VEnd.
  int TlsRead(uint8_t* ABuffer, int ALength, bool APeek, ReadEnd& VEnd);
  int EndToTransportResult(ReadEnd AEnd);
  // Looks at the socket without sleeping for a short while, or until it is
  // readable; used between the records of a long body.
  void SpinForRecord();

  // The context outlives every connection made with it.
  std::unique_ptr<tlsdetail::ClientContext, tlsdetail::ClientContextFree> FContext;
  bool FContextStale = false;
  std::unique_ptr<SSL, tlsdetail::SslFree> FSSL;
  TIdTLSConnectionInfo FConnectionInfo;
  int FHandshakeCount = 0;
  String FHostName;
  // A read ended for good (close, truncation, failure): what it was, so
  // that a check for readability and the read after it agree.
  ReadEnd FFinalEnd = ReadEnd::None;
  String FFinalError;
  int FFinalSocketError = 0;
  // Application data arrived since our last write: a close without
  // close_notify now cuts a response short.
  bool FReadSinceWrite = false;
  bool FTruncated = false;
  // The last read that could not go on was waiting to write.
  bool FWantWrite = false;
  // The last read brought whole records' worth of data: a long body is
  // streaming, and the next record is most likely moments away.
  bool FStreaming = false;

  bool FVerifyPeer = true;
  String FCAFile;
  String FCAPath;
  String FCertFile;
  String FKeyFile;
  TIdTLSVersion FMinVersion = tlsv1_2;
  TIdTLSPasswordEvent FOnGetPassword;
};

}  // namespace wb
