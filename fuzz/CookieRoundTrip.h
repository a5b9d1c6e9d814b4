// The cookie targets' common check: what the store would send back for a
// URL, read again by the client-side parser, is the same cookie.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "FuzzText.h"
#include "http/IdCookie.h"
#include "http/IdURI.h"

namespace wb::fuzz {

// The item written for one cookie comes back as exactly one cookie with the
// same name and value, and for Version 1 and later the same path and domain
// (sent as "$Path", and "$Domain" unless the cookie is host-only).
inline void CheckClientItemRoundTrip(const TIdCookieRFC2109& ACookie) {
  const String item = ACookie.ClientCookie();
  TIdCookies back;
  const bool cookie2 = dynamic_cast<const TIdCookieRFC2965*>(&ACookie) && ACookie.Version() >= 1;
  if (cookie2) {
    back.AddClientCookies2(item);
  } else {
    back.AddClientCookies(item);
  }
  const TIdNetscapeCookie* again = back.Count() > 0 ? back.Items(0) : nullptr;
  const bool same =
      back.Count() == 1 && again->CookieName() == ACookie.CookieName() &&
      again->Value() == ACookie.Value() &&
      (ACookie.Version() < 1 ||
       (again->Path() == ACookie.Path() &&
        (ACookie.HostOnly() ? again->Domain().empty() : again->Domain() == ACookie.Domain())));
  if (!same) {
    std::fprintf(stderr, "client item: %s\nread back as %d cookie(s), the first: %s\n",
                 ToUtf8(item).c_str(), back.Count(),
                 again ? ToUtf8(again->CookieName() + u"=" + again->Value()).c_str() : "-");
  }
  Check(same);
}

// Every stored cookie that may be sent to AURI round-trips.
inline void CheckSentCookiesRoundTrip(TIdCookies& AStore, const TIdURI& AURI) {
  TIdCookieList& list = AStore.LockCookieList(caRead);
  for (int i = 0; i < list.Count(); ++i) {
    const TIdCookieRFC2109& cookie = *list.Cookies(i);
    if (cookie.IsAllowed(AURI, true)) CheckClientItemRoundTrip(cookie);
  }
  AStore.UnlockCookieList(caRead);
}

// Every line of the input read as a cookie jar line (as the jar loader
// reads files: each byte one character) that gives a cookie is written and
// read again as the same cookie. A cookie the form cannot hold must be one
// the store refuses anyway.
inline void CheckJarLinesRoundTrip(const uint8_t* AData, size_t ASize) {
  String text;
  for (size_t i = 0; i < ASize; ++i) text += static_cast<Char>(AData[i]);
  StringView rest = text;
  while (!rest.empty()) {
    const size_t end = rest.find(u'\n');
    const StringView line = rest.substr(0, end);
    rest = end == StringView::npos ? StringView() : rest.substr(end + 1);
    TIdCookieRFC2109 first;
    if (!ReadCookieJarLine(line, first)) continue;
    const String written = CookieJarLine(first);
    if (written.empty()) {
      Check(!first.IsWellFormed());
      continue;
    }
    TIdCookieRFC2109 again;
    const bool read = ReadCookieJarLine(written, again);
    const bool same = read && again.CookieName() == first.CookieName() &&
                      again.Value() == first.Value() && again.Domain() == first.Domain() &&
                      again.HostOnly() == first.HostOnly() && again.Path() == first.Path() &&
                      again.Secure() == first.Secure() && again.HttpOnly() == first.HttpOnly() &&
                      CookieJarLine(again) == written;
    if (!same) {
      std::fprintf(stderr, "jar line: %s\nwritten: %s\nwritten again: %s\n",
                   ToUtf8(String(line)).c_str(), ToUtf8(written).c_str(),
                   read ? ToUtf8(CookieJarLine(again)).c_str() : "(not read)");
    }
    Check(same);
  }
}

}  // namespace wb::fuzz
