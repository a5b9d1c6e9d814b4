// What wirebench-cli fetch says when a URL fails: which step failed and for
// which host or URL, followed by the library's own message.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "platform/Types.h"

namespace wb {

// How far the current call got, kept up to date from the client's status
// events and the call itself.
struct FetchFailureContext {
  enum TStage { Request, Resolving, Connecting, Connected };
  TStage Stage = Request;
  // The host being resolved or connected to (a proxy's, when one is used).
  String Host;
  uint16_t Port = 0;
  // The URL of the call, without user information.
  String Url;
};

// "cannot resolve HOST (...)", "connect to HOST:PORT refused (...)",
// "connect to HOST:PORT timed out (...)", or "URL: message" for anything
// that happened once the request was under way. One line.
std::string DescribeFetchFailure(const std::exception& AError, const FetchFailureContext& AContext);

// AURL with any user information ("name:password@") taken out.
String UrlWithoutUserInfo(const String& AURL);

}  // namespace wb
