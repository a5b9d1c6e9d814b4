/*
 * Turns an exception caught during a fetch into one line of text, worded by the stage recorded in
 * FetchFailureContext. Resolving and Connecting failures name the host, and connects also the port
 * and an outcome. Later stages prefix the URL, or give the bare message when no URL is set.
 */
#include "cli/CliFetchErrors.h"

#include "core/IdExceptionCore.h"
#include "net/IdWinsock2.h"
#include "platform/SysUtils.h"

namespace wb {

namespace {

// Library messages may span lines ("Socket Error # 10061\r\nConnection
// refused."); the terminal gets them as one.
std::string OneLine(const std::string& AMessage) {
  std::string text;
  bool lineBreak = false;
  for (const char c : AMessage) {
    if (c == '\r' || c == '\n') {
      // A break becomes a ": " separator only after some text exists, so "A\r\nB" gives "A: B",
      // and leading or trailing breaks add nothing.
      lineBreak = !text.empty();
      continue;
    }
    if (lineBreak) text += ": ";
    lineBreak = false;
    text += c;
  }
  return text;
}

std::string MessageOf(const std::exception& AError) {
  if (const auto* error = dynamic_cast<const Exception*>(&AError)) {
    return OneLine(ToUtf8(error->Message()));
  }
  return OneLine(AError.what());
}

std::string HostAndPort(const FetchFailureContext& AContext) {
  const std::string host = ToUtf8(AContext.Host);
  // A colon marks an IPv6 literal, which gets brackets so the port stays separate: host ::1, port
  // 8080 gives "[::1]:8080".
  const bool ipv6 = host.find(':') != std::string::npos;
  return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(AContext.Port);
}

std::string ConnectOutcome(const std::exception& AError) {
  if (dynamic_cast<const EIdConnectTimeout*>(&AError) != nullptr) return "timed out";
  if (const auto* socket = dynamic_cast<const EIdSocketError*>(&AError)) {
    if (socket->LastError() == WSAECONNREFUSED) return "refused";
    if (socket->LastError() == WSAETIMEDOUT) return "timed out";
  }
  return "failed";
}

}  // namespace

String UrlWithoutUserInfo(const String& AURL) {
  const size_t scheme = AURL.find(u"://");
  if (scheme == String::npos) return AURL;
  const size_t hostStart = scheme + 3;
  const size_t hostEnd = AURL.find_first_of(u"/?#", hostStart);
  const size_t at = AURL.rfind(u'@', hostEnd == String::npos ? String::npos : hostEnd - 1);
  if (at == String::npos || at < hostStart) return AURL;
  return AURL.substr(0, hostStart) + AURL.substr(at + 1);
}

std::string DescribeFetchFailure(const std::exception& AError,
                                 const FetchFailureContext& AContext) {
  const std::string message = MessageOf(AError);
  switch (AContext.Stage) {
    case FetchFailureContext::Resolving:
      return "cannot resolve " + ToUtf8(AContext.Host) + " (" + message + ")";
    case FetchFailureContext::Connecting:
      return "connect to " + HostAndPort(AContext) + " " + ConnectOutcome(AError) + " (" + message +
             ")";
    case FetchFailureContext::Request:
    case FetchFailureContext::Connected:
      break;
  }
  if (AContext.Url.empty()) return message;
  return ToUtf8(AContext.Url) + ": " + message;
}

}  // namespace wb
