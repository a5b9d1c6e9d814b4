// Set-Cookie and Set-Cookie2 values from a server: cutting, parsing in every
// dialect, the refusal and sending rules, writing back, and the store. What
// the store would send back for the URL must read back as the same cookies,
// and a cookie jar line read, written and read again the same cookie.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "CookieRoundTrip.h"
#include "http/IdCookie.h"
#include "http/IdURI.h"

namespace {

void Exercise(wb::TIdCookieRFC2109& ACookie, const wb::String& AText, const wb::TIdURI& AURI) {
  ACookie.SetCookieText(AText);
  ACookie.ResolveDefaults(&AURI);
  ACookie.IsRejected(AURI);
  ACookie.IsAllowed(AURI, false);
  ACookie.IsAllowed(AURI, true);
  ACookie.MatchesHost(AURI.Host());
  ACookie.MaxAge();
  ACookie.CookieText();
  ACookie.ClientCookie();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  const wb::String input =
      wb::FromUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
  static const wb::TIdURI uris[] = {wb::TIdURI(u"http://www.example.com/a/b.html"),
                                    wb::TIdURI(u"https://localhost:8443/"),
                                    wb::TIdURI(u"http://127.0.0.1/x/")};
  const wb::TIdURI& uri = uris[size % 3];

  size_t pos = 0;
  wb::String piece;
  while (true) {
    const size_t before = pos;
    if (!wb::FetchNextCookieAt(input, pos, piece, true)) break;
    if (pos <= before || pos > input.size()) std::abort();  // must always make progress
    wb::TIdCookieRFC2109 rfc2109;
    Exercise(rfc2109, piece, uri);
    wb::TIdCookieRFC2965 rfc2965;
    Exercise(rfc2965, piece, uri);
  }

  wb::TIdCookies store;
  store.AddServerCookies(input, &uri);
  store.AddServerCookie2(input, &uri);
  wb::fuzz::CheckSentCookiesRoundTrip(store, uri);
  wb::fuzz::CheckJarLinesRoundTrip(data, size);
  wb::TIdCookies copy;
  copy.Assign(&store);
  copy.PurgeExpiredCookies();
  return 0;
}
