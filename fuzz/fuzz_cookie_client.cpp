// Cookie header values as a client writes them: cutting with "$" attributes,
// parsing into records, and the store's client-side adds. A stored cookie
// written back as a client item must read back as the same cookie, and a
// cookie jar line read, written and read again must be the same cookie.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "CookieRoundTrip.h"
#include "http/IdCookie.h"
#include "http/IdURI.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  const wb::String input =
      wb::FromUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
  static const wb::TIdURI uri(u"http://www.example.com:8080/a/");

  size_t pos = 0;
  wb::String piece;
  while (true) {
    const size_t before = pos;
    if (!wb::FetchNextCookieAt(input, pos, piece, false)) break;
    if (pos <= before || pos > input.size()) std::abort();  // must always make progress
    wb::TIdCookieRFC2965 cookie;
    cookie.SetClientCookie(piece);
    cookie.IsAllowed(uri, false);
    cookie.ClientCookie();
    cookie.CookieText();
  }

  wb::String rest = input;
  wb::String first;
  wb::FetchNextCookie(rest, first, false);

  wb::TIdCookies store;
  store.AddClientCookies(input);
  store.AddClientCookies2(input);
  for (int i = 0; i < store.Count(); ++i) store.Items(i)->IsAllowed(uri, false);
  wb::fuzz::CheckSentCookiesRoundTrip(store, uri);
  wb::fuzz::CheckJarLinesRoundTrip(data, size);
  return 0;
}
