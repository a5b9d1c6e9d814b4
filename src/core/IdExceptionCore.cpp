/*
 * Defines CreateError and Toss for the four exception classes that carry data. CreateError returns
 * an exception built from a code and messages for the caller to throw. Toss throws one built from
 * the message alone. That leaves LastError or ErrorCode at 0 and the HTTP error body empty.
 */
#include "core/IdExceptionCore.h"

namespace wb {

EIdSocketError EIdSocketError::CreateError(int AErr, const String& AMsg) {
  return EIdSocketError(AErr, AMsg);
}

void EIdSocketError::Toss(const String& AMsg) {
  throw EIdSocketError(AMsg);
}

EIdNotASocket EIdNotASocket::CreateError(int AErr, const String& AMsg) {
  return EIdNotASocket(AErr, AMsg);
}

void EIdNotASocket::Toss(const String& AMsg) {
  throw EIdNotASocket(AMsg);
}

EIdReplyRFCError EIdReplyRFCError::CreateError(int AErrorCode, const String& AReplyMessage) {
  return EIdReplyRFCError(AErrorCode, AReplyMessage);
}

void EIdReplyRFCError::Toss(const String& AMsg) {
  throw EIdReplyRFCError(AMsg);
}

// The reply message becomes the exception's message, and the error message is kept as the body
// that ErrorMessage returns.
EIdHTTPProtocolException EIdHTTPProtocolException::CreateError(int anErrCode,
                                                               const String& asReplyMessage,
                                                               const String& asErrorMessage) {
  return EIdHTTPProtocolException(anErrCode, asReplyMessage, asErrorMessage);
}

void EIdHTTPProtocolException::Toss(const String& AMsg) {
  throw EIdHTTPProtocolException(AMsg);
}

}  // namespace wb
