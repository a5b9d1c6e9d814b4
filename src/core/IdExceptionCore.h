// The exception classes raised by the socket, connection, buffer, URI and
// HTTP layers, and those of the optional components. Callers tell failures
// apart by class; the few that carry data (a socket error number, a reply
// code, an error body) keep it in fields.
#pragma once

#include <utility>

#include "core/IdException.h"

namespace wb {

// --- Socket stack -----------------------------------------------------------

class WIREBENCH_EXPORT EIdSocketError : public EIdException {
 public:
  using EIdException::EIdException;
  EIdSocketError() = default;
  EIdSocketError(int AErr, String AMsg) : EIdException(std::move(AMsg)), FLastError(AErr) {}

  static EIdSocketError CreateError(int AErr, const String& AMsg);
  [[noreturn]] static void Toss(const String& AMsg);

  // The operating system's socket error number.
  int LastError() const { return FLastError; }

 private:
  int FLastError = 0;
};

class WIREBENCH_EXPORT EIdNotASocket : public EIdSocketError {
 public:
  using EIdSocketError::EIdSocketError;

  static EIdNotASocket CreateError(int AErr, const String& AMsg);
  [[noreturn]] static void Toss(const String& AMsg);
};

WB_ID_EXCEPTION(EIdStackError, EIdException);
WB_ID_EXCEPTION(EIdStackInitializationFailed, EIdStackError);
WB_ID_EXCEPTION(EIdStackSetSizeExceeded, EIdStackError);
WB_ID_EXCEPTION(EIdIPVersionUnsupported, EIdStackError);
WB_ID_EXCEPTION(EIdIPv6Unavailable, EIdException);
WB_ID_EXCEPTION(EIdInvalidServiceName, EIdException);

// --- Socket handle ----------------------------------------------------------

WB_ID_EXCEPTION(EIdSocketHandleError, EIdException);
WB_ID_EXCEPTION(EIdCouldNotBindSocket, EIdSocketHandleError);
WB_ID_EXCEPTION(EIdCanNotBindPortInRange, EIdSocketHandleError);
WB_ID_EXCEPTION(EIdInvalidPortRange, EIdSocketHandleError);
WB_ID_EXCEPTION(EIdCannotSetIPVersionWhenConnected, EIdSocketHandleError);
WB_ID_EXCEPTION(EIdPackageSizeTooBig, EIdSocketHandleError);
WB_ID_EXCEPTION(EIdNotAllBytesSent, EIdSocketHandleError);

// --- Address text -----------------------------------------------------------

WB_ID_EXCEPTION(EIdInvalidIPv6Address, EIdException);

// --- I/O handler and connection ---------------------------------------------

WB_ID_EXCEPTION(EIdReadTimeout, EIdException);
WB_ID_EXCEPTION(EIdClosedSocket, EIdException);
WB_ID_EXCEPTION(EIdNotConnected, EIdException);
WB_ID_EXCEPTION(EIdReadLnMaxLineLengthExceeded, EIdException);
WB_ID_EXCEPTION(EIdReadLnWaitMaxAttemptsExceeded, EIdException);
WB_ID_EXCEPTION(EIdMaxCaptureLineExceeded, EIdException);

WB_ID_EXCEPTION(EIdIOHandler, EIdException);
WB_ID_EXCEPTION(EIdIOHandlerRequiresLargeStream, EIdIOHandler);
WB_ID_EXCEPTION(EIdIOHandlerStreamDataTooLarge, EIdIOHandler);

WB_ID_EXCEPTION(EIdTCPConnectionError, EIdException);
WB_ID_EXCEPTION(EIdIOHandlerPropInvalid, EIdTCPConnectionError);
WB_ID_EXCEPTION(EIdObjectTypeNotSupported, EIdTCPConnectionError);
WB_ID_EXCEPTION(EIdNoDataToRead, EIdTCPConnectionError);
WB_ID_EXCEPTION(EIdFileNotFound, EIdTCPConnectionError);

WB_ID_EXCEPTION(EIdAlreadyConnected, EIdException);
WB_ID_EXCEPTION(EIdHostRequired, EIdException);
WB_ID_EXCEPTION(EIdPortRequired, EIdException);
WB_ID_EXCEPTION(EIdConnectTimeout, EIdException);
WB_ID_EXCEPTION(EIdConnectException, EIdException);

// --- Byte buffer ------------------------------------------------------------

WB_ID_EXCEPTION(EIdNotEnoughDataInBuffer, EIdException);
WB_ID_EXCEPTION(EIdTooMuchDataInBuffer, EIdException);

// --- URI and HTTP -----------------------------------------------------------

WB_ID_EXCEPTION(EIdURIException, EIdException);
WB_ID_EXCEPTION(EIdUnknownProtocol, EIdException);

WB_ID_EXCEPTION(EIdReplyError, EIdException);
// A response body whose framing is broken (a chunk size or chunk end that
// is not one): the message cannot be read to its end.
WB_ID_EXCEPTION(EIdHTTPMalformedBody, EIdException);

// A reply of a text protocol that reports failure; ErrorCode is its code.
class WIREBENCH_EXPORT EIdReplyRFCError : public EIdReplyError {
 public:
  using EIdReplyError::EIdReplyError;
  EIdReplyRFCError() = default;
  EIdReplyRFCError(int AErrorCode, String AReplyMessage)
      : EIdReplyError(std::move(AReplyMessage)), FErrorCode(AErrorCode) {}

  static EIdReplyRFCError CreateError(int AErrorCode, const String& AReplyMessage);
  [[noreturn]] static void Toss(const String& AMsg);

  int ErrorCode() const { return FErrorCode; }

 private:
  int FErrorCode = 0;
};

// An HTTP response with an error status: the message is the status text,
// ErrorCode the status code and ErrorMessage the response body as text.
class WIREBENCH_EXPORT EIdHTTPProtocolException : public EIdReplyRFCError {
 public:
  using EIdReplyRFCError::EIdReplyRFCError;
  EIdHTTPProtocolException() = default;
  EIdHTTPProtocolException(int anErrCode, String asReplyMessage, String asErrorMessage)
      : EIdReplyRFCError(anErrCode, std::move(asReplyMessage)),
        FErrorMessage(std::move(asErrorMessage)) {}

  static EIdHTTPProtocolException CreateError(int anErrCode, const String& asReplyMessage,
                                              const String& asErrorMessage);
  [[noreturn]] static void Toss(const String& AMsg);

  const String& ErrorMessage() const { return FErrorMessage; }

 private:
  String FErrorMessage;
};

// --- Dates ------------------------------------------------------------------

WB_ID_EXCEPTION(EIdFailedToRetreiveTimeZoneInfo, EIdException);

// --- Optional components (raised only when they are configured) -------------

WB_ID_EXCEPTION(EIdThreadException, EIdException);
WB_ID_EXCEPTION(EIdThreadTerminateAndWaitFor, EIdException);
WB_ID_EXCEPTION(EIdInterceptCircularLink, EIdException);
WB_ID_EXCEPTION(EIdSSLProtocolReplyError, EIdException);
WB_ID_EXCEPTION(EIdTransparentProxyCantBind, EIdException);
WB_ID_EXCEPTION(EIdTransparentProxyCircularLink, EIdException);
WB_ID_EXCEPTION(EIdTransparentProxyUDPNotSupported, EIdException);

WB_ID_EXCEPTION(EIdSocksError, EIdException);
WB_ID_EXCEPTION(EIdSocksRequestFailed, EIdSocksError);
WB_ID_EXCEPTION(EIdSocksRequestServerFailed, EIdSocksError);
WB_ID_EXCEPTION(EIdSocksRequestIdentFailed, EIdSocksError);
WB_ID_EXCEPTION(EIdSocksUnknownError, EIdSocksError);
WB_ID_EXCEPTION(EIdSocksServerRespondError, EIdSocksError);
WB_ID_EXCEPTION(EIdSocksAuthMethodError, EIdSocksError);
WB_ID_EXCEPTION(EIdSocksAuthError, EIdSocksError);
WB_ID_EXCEPTION(EIdSocksServerGeneralError, EIdSocksError);
WB_ID_EXCEPTION(EIdSocksServerPermissionError, EIdSocksError);
WB_ID_EXCEPTION(EIdSocksServerNetUnreachableError, EIdSocksError);
WB_ID_EXCEPTION(EIdSocksServerHostUnreachableError, EIdSocksError);
WB_ID_EXCEPTION(EIdSocksServerConnectionRefusedError, EIdSocksError);
WB_ID_EXCEPTION(EIdSocksServerTTLExpiredError, EIdSocksError);
WB_ID_EXCEPTION(EIdSocksServerCommandError, EIdSocksError);
WB_ID_EXCEPTION(EIdSocksServerAddressError, EIdSocksError);
WB_ID_EXCEPTION(EIdSocksUDPNotSupportedBySOCKSVersion, EIdSocksError);

// TLS: every failure of the TLS I/O handler. The message says what failed
// and for which host.
WB_ID_EXCEPTION(EIdOpenSSLError, EIdException);
// The TLS settings could not be turned into a context (a bad minimum
// version, an unreadable trust store).
WB_ID_EXCEPTION(EIdOSSLCreatingContextError, EIdOpenSSLError);
WB_ID_EXCEPTION(EIdOSSLLoadingRootCertError, EIdOpenSSLError);
WB_ID_EXCEPTION(EIdOSSLLoadingCertError, EIdOpenSSLError);
WB_ID_EXCEPTION(EIdOSSLLoadingKeyError, EIdOpenSSLError);
// The handshake failed: protocol version, the peer's alert, a broken peer.
WB_ID_EXCEPTION(EIdOSSLConnectError, EIdOpenSSLError);
// The peer's certificate was refused; VerifyResult is OpenSSL's
// X509_V_ERR_* number (0 when the host name did not match).
class WIREBENCH_EXPORT EIdOSSLCertificateError : public EIdOSSLConnectError {
 public:
  EIdOSSLCertificateError(long AVerifyResult, String AMsg)
      : EIdOSSLConnectError(std::move(AMsg)), FVerifyResult(AVerifyResult) {}
  long VerifyResult() const { return FVerifyResult; }

 private:
  long FVerifyResult = 0;
};
// A TLS record could not be read or written after the handshake.
WB_ID_EXCEPTION(EIdOSSLDataError, EIdOpenSSLError);
// The peer closed the connection without TLS close_notify in the middle of
// a response: what was received may be cut short.
WB_ID_EXCEPTION(EIdOSSLTruncatedError, EIdOpenSSLError);

WB_ID_EXCEPTION(EIdEndOfStream, EIdException);
WB_ID_EXCEPTION(EIdInvalidObjectType, EIdException);
WB_ID_EXCEPTION(EIdHeaderEncodeError, EIdException);
WB_ID_EXCEPTION(EIdFIPSAlgorithmNotAllowed, EIdException);
WB_ID_EXCEPTION(EIdInvalidAlgorithm, EIdException);

}  // namespace wb
