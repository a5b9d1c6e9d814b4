// The interface of a TLS I/O handler (the library's own is TIdTLSIOHandler).
// The HTTP client only asks whether its handler is one of these and tells it
// the URL and whether bytes pass through in the clear (before a proxy tunnel
// is open) or go through TLS.
#pragma once

#include "net/IdIOHandlerStack.h"
#include "platform/Types.h"

namespace wb {

class WIREBENCH_EXPORT TIdSSLIOHandlerSocketBase : public TIdIOHandlerStack {
 public:
  static inline const TIdIOHandlerClassInfo ClassInfo{u"TIdSSLIOHandlerSocketBase",
                                                      &TIdIOHandlerStack::ClassInfo, nullptr};

  using TIdIOHandlerStack::TIdIOHandlerStack;

  // True: plain bytes on the connection. False: TLS on the same connection.
  bool PassThrough() const { return FPassThrough; }
  virtual void SetPassThrough(bool AValue) { FPassThrough = AValue; }

  // The full URL of the request about to be made, for certificate checks.
  const String& URIToCheck() const { return FURIToCheck; }
  virtual void SetURIToCheck(const String& AValue) { FURIToCheck = AValue; }

 protected:
  bool FPassThrough = true;
  String FURIToCheck;
};

}  // namespace wb
