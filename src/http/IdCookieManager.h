// The cookie manager: the component the HTTP client hands Set-Cookie and
// Set-Cookie2 values to, and asks for the Cookie lines of each request.
#pragma once

#include <functional>
#include <memory>

#include "core/IdException.h"
#include "http/IdCookie.h"
#include "net/IdBaseComponent.h"

namespace wb {

class TIdHeaderList;

// What loading a cookie jar did: cookies stored, and lines skipped because
// they were malformed or refused. Comments, blank lines and cookies that
// had expired count as neither.
struct TIdCookieJarLoadResult {
  int Loaded = 0;
  int Skipped = 0;
};

// A cookie jar file that cannot be read or written, or is no cookie file.
WB_ID_EXCEPTION(EIdCookieJarError, EIdException);
class TStrings;
class TIdURI;

using TOnCookieManagerEvent =
    std::function<void(TComponent* ASender, TIdCookies* ACookieCollection)>;
using TOnNewCookieEvent =
    std::function<void(TComponent* ASender, TIdCookieRFC2109* ACookie, bool& VAccept)>;

class WIREBENCH_EXPORT TIdCookieManager : public TIdBaseComponent {
 public:
  using TIdBaseComponent::TIdBaseComponent;

  const TOnCookieManagerEvent& OnCreate() const { return FOnCreate; }
  void SetOnCreate(TOnCookieManagerEvent AValue) { FOnCreate = std::move(AValue); }
  const TOnCookieManagerEvent& OnDestroy() const { return FOnDestroy; }
  void SetOnDestroy(TOnCookieManagerEvent AValue) { FOnDestroy = std::move(AValue); }
  const TOnNewCookieEvent& OnNewCookie() const { return FOnNewCookie; }
  void SetOnNewCookie(TOnNewCookieEvent AValue) { FOnNewCookie = std::move(AValue); }
  TIdCookies* CookieCollection() const { return FCookieCollection.get(); }

  // Whether Domain attributes are checked against the public suffix list
  // (false in a build without libpsl, which keeps a dot-count rule).
  static bool HasPublicSuffixList();

  // A cookie that a server of AURL set: parsed, given its defaults, refused
  // when its rules or OnNewCookie say so, and otherwise stored.
  void AddServerCookie(const String& ACookie, const TIdURI& AURL);
  void AddServerCookie2(const String& ACookie, const TIdURI& AURL);
  void AddServerCookies(const String& ACookies, const TIdURI& AURL);
  void AddServerCookies(const TStrings& ACookies, const TIdURI& AURL);
  void AddServerCookies2(const String& ACookies, const TIdURI& AURL);
  void AddServerCookies2(const TStrings& ACookies, const TIdURI& AURL);

  // The stored cookies of another manager, copied.
  void AddCookies(const TIdCookieManager* ASource);
  // A copy of ACookie, stored when it has a domain and OnNewCookie accepts it.
  void CopyCookie(const TIdCookieRFC2109& ACookie);

  // Appends the request's "Cookie"/"Cookie2" lines for AURL to Headers.
  // SecureOnly: the request goes over https.
  void GenerateClientCookies(const TIdURI& AURL, bool SecureOnly, TIdHeaderList& Headers);

  void PurgeExpiredCookies();

  // Cookie jar files (the Netscape cookies.txt form, see IdCookie.h). A
  // load adds the file's cookies to the store as if a server had set them
  // (OnNewCookie decides too); a file that cannot be read, holds binary
  // data or is larger than 32 MiB raises EIdCookieJarError naming it.
  TIdCookieJarLoadResult LoadCookieJar(const String& AFileName);
  // Writes every stored cookie that has not expired, session cookies
  // included, readable by the owner alone: into a new file beside it that
  // then replaces it, so that a reader never sees half a jar. Raises
  // EIdCookieJarError naming the file.
  void SaveCookieJar(const String& AFileName);

 protected:
  void SetUpComponent() override;
  void BeforeDestruction() override;

  virtual void FireCreate();
  virtual void FireDestroy();
  virtual bool FireNewCookie(TIdCookieRFC2109* ACookie);

 private:
  void AcceptServerCookie(std::unique_ptr<TIdCookieRFC2109> ACookie, const String& AText,
                          const TIdURI& AURL);

  TOnCookieManagerEvent FOnCreate;
  TOnCookieManagerEvent FOnDestroy;
  TOnNewCookieEvent FOnNewCookie;
  std::unique_ptr<TIdCookies> FCookieCollection;
};

}  // namespace wb
