/*
 * Covers the cookie store and its manager: storing Set-Cookie text, writing the Cookie and Cookie2
 * request lines, replacing and refusing cookies, expiry, events, size limits and locking. The
 * fixture sends every action through one TIdCookieManager. Set and Set2 feed server text for a
 * URL, Lines collects the request headers the manager would write, and Stored counts the store's
 * cookie list under a read lock. The CookieStore tests use TIdCookies directly, and the
 * concurrency tests run selection and changes on several threads at once.
 */
#include "http/IdCookieManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/IdGlobalStrings.h"
#include "http/IdHeaderList.h"
#include "http/IdURI.h"
#include "platform/TimeZone.h"

namespace wb {
namespace {

std::string U8(const String& s) {
  return ToUtf8(s);
}

// Copies the ASCII digits from std::to_string one char at a time into a String, which is enough
// for the numbered cookie and host names below.
String Num(int i) {
  const std::string s = std::to_string(i);
  return String(s.begin(), s.end());
}

class CookieManagerTest : public ::testing::Test {
 protected:
  // The request lines the manager writes for AURL, each "name: value".
  std::vector<std::string> Lines(const String& AURL) {
    TIdHeaderList headers(QuoteHTTP);
    // With folding off, each header stays one line, so a long Cookie line holding many cookies
    // compares as a single string.
    headers.SetFoldLines(false);
    const TIdURI uri(AURL);
    FManager->GenerateClientCookies(uri, SameTextNoCase(uri.Protocol(), u"https"), headers);
    std::vector<std::string> lines;
    for (int i = 0; i < headers.Count(); ++i) lines.push_back(U8(headers.Get(i)));
    return lines;
  }
  void Set(const String& ACookie, const String& AURL) {
    FManager->AddServerCookies(ACookie, TIdURI(AURL));
  }
  void Set2(const String& ACookie, const String& AURL) {
    FManager->AddServerCookies2(ACookie, TIdURI(AURL));
  }
  // The locked list can hold fewer entries than store.Count(), which also counts records kept
  // outside it; the read lock must be released once the count is taken.
  int Stored() {
    TIdCookies& store = *FManager->CookieCollection();
    const int count = store.LockCookieList(caRead).Count();
    store.UnlockCookieList(caRead);
    return count;
  }

  TComponentPtr<TIdCookieManager> FManager = MakeComponent<TIdCookieManager>();
};

TEST_F(CookieManagerTest, WritesOneCookieLineInStoreOrder) {
  EXPECT_TRUE(Lines(u"http://www.example.com/").empty());
  // Server text with a comma holds two cookies, stored in that order ahead of c.
  Set(u"a=1, b=2", u"http://www.example.com/");
  Set(u"c=3", u"http://www.example.com/");
  // With only Version 0 cookies to send, a Cookie2 line announcing Version 1 follows the Cookie
  // line.
  EXPECT_EQ(Lines(u"http://www.example.com/"),
            (std::vector<std::string>{"Cookie: a=1; b=2; c=3", "Cookie2: $Version=\"1\""}));
  // Nothing at all for a URL that no stored cookie is for.
  EXPECT_TRUE(Lines(u"http://www.other.com/").empty());
}

TEST_F(CookieManagerTest, VersionedCookiesShareOneLeadingVersion) {
  // s goes in through the Cookie2 path with a leading-dot Domain, n as a plain Version 0 cookie
  // and v as Version 1, all for the same host; $Version then appears once at the front, n stays
  // unquoted, and s and v get quoted values and $Path.
  Set2(u"s=1; Version=1; Domain=.example.com", u"http://www.example.com/");
  Set(u"n=2", u"http://www.example.com/");
  Set(u"v=3; Version=1", u"http://www.example.com/");
  // An RFC 2965 cookie among them: no extra version line.
  EXPECT_EQ(Lines(u"http://www.example.com/"),
            (std::vector<std::string>{"Cookie: $Version=\"1\"; s=\"1\"; $Path=\"/\"; "
                                      "$Domain=\".example.com\"; n=2; v=\"3\"; $Path=\"/\""}));
}

TEST_F(CookieManagerTest, SameNameReplacesInPlaceKeepingTheFirstNameText) {
  Set(u"a=1", u"http://www.example.com/");
  Set(u"z=9", u"http://www.example.com/");
  // A=2 matches a by name regardless of case and takes over its slot: position 0, the name text a,
  // the new value 2, with z still second.
  Set(u"A=2", u"http://www.example.com/");
  TIdCookies& store = *FManager->CookieCollection();
  const TIdCookieList& list = store.LockCookieList(caRead);
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(U8(list.Names(0)), "a");
  EXPECT_EQ(U8(list.Cookies(0)->Value()), "2");
  store.UnlockCookieList(caRead);
  EXPECT_EQ(store.Count(), 2) << "the replaced record is freed";
}

TEST_F(CookieManagerTest, SitesWithTheSameCookieNameKeepTheirOwn) {
  Set(u"SID=one", u"http://www.one.com/");
  Set(u"SID=two", u"http://www.two.com/");
  // Same name, host and path as SID=one, whose parsed path is also /, so SID=root replaces it and
  // the count stays at three.
  Set(u"SID=root; path=/", u"http://www.one.com/");
  Set(u"SID=admin; path=/admin", u"http://www.one.com/");
  EXPECT_EQ(Stored(), 3);
  EXPECT_EQ(Lines(u"http://www.two.com/"),
            (std::vector<std::string>{"Cookie: SID=two", "Cookie2: $Version=\"1\""}));
  // Both the / and the /admin cookie match /admin/; root comes first because it holds the earlier
  // slot in the store.
  EXPECT_EQ(Lines(u"http://www.one.com/admin/"),
            (std::vector<std::string>{"Cookie: SID=root; SID=admin", "Cookie2: $Version=\"1\""}));
}

TEST_F(CookieManagerTest, RefusedCookiesAreNeverStored) {
  // Each of these is refused: a top-level domain, a domain the host is not in, secure from plain
  // http, and an RFC 2965 Port list that is not a number.
  Set(u"n=v; domain=.com", u"http://www.example.com/");
  Set(u"n=v; domain=.other.com", u"http://www.example.com/");
  Set(u"n=v; secure", u"http://www.example.com/");
  Set2(u"n=v; Version=1; Port=\"x\"", u"http://www.example.com/");
  EXPECT_EQ(Stored(), 0);
  EXPECT_EQ(FManager->CookieCollection()->Count(), 0) << "refused records are freed";
}

TEST_F(CookieManagerTest, SecureCookiesStayOnHttps) {
  // A secure cookie from https is held back from http and may be replaced only by another secure
  // cookie from https.
  Set(u"sid=s1; secure", u"https://www.example.com/");
  EXPECT_TRUE(Lines(u"http://www.example.com/").empty());
  EXPECT_EQ(Lines(u"https://www.example.com/").front(), "Cookie: sid=s1");
  Set(u"sid=plain", u"http://www.example.com/");  // may not overwrite
  EXPECT_EQ(Lines(u"https://www.example.com/").front(), "Cookie: sid=s1");
  Set(u"sid=s2; secure", u"https://www.example.com/");
  EXPECT_EQ(Lines(u"https://www.example.com/").front(), "Cookie: sid=s2");
}

TEST_F(CookieManagerTest, ExpiredCookiesAreNotSentAndDisappear) {
  Set(u"old=1, keep=2", u"http://www.example.com/");
  TIdCookies& store = *FManager->CookieCollection();
  TIdCookieList& list = store.LockCookieList(caReadWrite);
  // The first stored cookie, old, is backdated by one second under a write lock; selection then
  // skips it and, as Stored shows, takes it out of the store.
  list.Cookies(0)->SetExpires(Now() - 1.0 / 86400);
  store.UnlockCookieList(caReadWrite);
  EXPECT_EQ(Lines(u"http://www.example.com/"),
            (std::vector<std::string>{"Cookie: keep=2", "Cookie2: $Version=\"1\""}));
  EXPECT_EQ(Stored(), 1);

  Set(u"keep=gone; Max-Age=0", u"http://www.example.com/");
  EXPECT_EQ(Stored(), 0) << "Max-Age 0 deletes the stored cookie";
  EXPECT_EQ(store.Count(), 0);
}

// Selection shares the lock with other readers: a thread that reads the
// store meanwhile does not hold it up while no stored cookie has expired.
TEST_F(CookieManagerTest, SelectingTakesNoWriteLockUntilACookieExpires) {
  // a has a one-hour Max-Age and b has none, so nothing expires during selection and it has no
  // reason to take the write lock.
  Set(u"a=1; Max-Age=3600, b=2", u"http://www.example.com/");
  TIdCookies& store = *FManager->CookieCollection();
  std::atomic<bool> holding{false}, done{false}, released{false};
  // The reader keeps a shared read lock for up to 2000 sleeps of 1 ms, about two seconds, or until
  // selection is done.
  std::thread reader([&] {
    store.LockCookieList(caRead);
    holding = true;
    // Until the selection is done, or long enough that one waiting for
    // this read lock would surely show.
    for (int i = 0; i < 2000 && !done; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    released = true;
    store.UnlockCookieList(caRead);
  });
  while (!holding) std::this_thread::yield();
  EXPECT_EQ(Lines(u"http://www.example.com/").front(), "Cookie: a=1; b=2");
  // released is still false, so selection finished while the read lock was held and never waited
  // for a write lock.
  EXPECT_FALSE(released) << "the selection waited for the other reader";
  done = true;
  reader.join();
}

TEST_F(CookieManagerTest, Events) {
  std::vector<std::string> seen;
  bool accept = false;
  auto manager = MakeComponent<TIdCookieManager>();
  TIdCookieManager* const self = manager.get();
  // The handler records each name it is offered and accepts or refuses it through VAccept, using
  // accept as it stands at the time of the call.
  manager->SetOnNewCookie([&](TComponent*, TIdCookieRFC2109* ACookie, bool& VAccept) {
    seen.push_back(U8(ACookie->CookieName()));
    VAccept = accept;
  });
  int destroyed = 0;
  // OnDestroy runs when the manager is destroyed, while the store still holds the one accepted
  // cookie.
  manager->SetOnDestroy([&](TComponent* ASender, TIdCookies* ACookies) {
    EXPECT_EQ(ASender, self);
    EXPECT_EQ(ACookies->Count(), 1);
    ++destroyed;
  });
  manager->AddServerCookies(u"no=1", TIdURI(u"http://www.example.com/"));
  accept = true;
  manager->AddServerCookies(u"yes=1", TIdURI(u"http://www.example.com/"));
  manager->AddServerCookies(u"n=v; domain=.com",
                            TIdURI(u"http://www.example.com/"));  // refused before the event
  EXPECT_EQ(seen, (std::vector<std::string>{"no", "yes"}));
  // Only yes=1 remains: the handler refused no, and the domain=.com cookie never reached the
  // handler.
  EXPECT_EQ(manager->CookieCollection()->Count(), 1);
  manager.reset();
  EXPECT_EQ(destroyed, 1);
}

TEST_F(CookieManagerTest, StoreIsBoundedAndTheLeastRecentlyUsedGoFirst) {
  const String url = u"http://www.example.com/";
  // used goes in first on its own path; then kMaxCookiesPerDomain others fill the domain and push
  // it out, because it was never sent.
  Set(u"used=1; path=/used", url);
  for (int i = 0; i < kMaxCookiesPerDomain; ++i) Set(u"c" + Num(i) + u"=v; path=/other", url);
  TIdCookies& store = *FManager->CookieCollection();
  EXPECT_EQ(Stored(), kMaxCookiesPerDomain);
  EXPECT_EQ(store.GetCookieIndex(0, u"used"), -1) << "the first stored and never sent";

  // Storing used again evicts c0, now the least recently used, and requesting /used/ marks used as
  // sent; two lines come back, Cookie and Cookie2.
  Set(u"used=1; path=/used", url);  // evicts c0
  ASSERT_EQ(Lines(u"http://www.example.com/used/").size(), 2u);
  // At the limit again, new evicts c1 rather than used, because used was sent after c1 was stored.
  Set(u"new=1", url);
  EXPECT_EQ(Stored(), kMaxCookiesPerDomain);
  EXPECT_GE(store.GetCookieIndex(0, u"used"), 0) << "stored before c2 but sent since";
  EXPECT_EQ(store.GetCookieIndex(0, u"c1"), -1) << "least recently used";
  EXPECT_GE(store.GetCookieIndex(0, u"c2"), 0);

  for (int d = 0; d < kMaxCookies / kMaxCookiesPerDomain + 1; ++d)
    for (int i = 0; i < kMaxCookiesPerDomain; ++i)
      Set(u"e" + Num(i) + u"=v", u"http://www.site" + Num(d) + u".com/");
  EXPECT_EQ(Stored(), kMaxCookies);
  EXPECT_EQ(store.Count(), kMaxCookies);
  EXPECT_EQ(store.GetCookieIndex(0, u"used"), -1) << "the first domain went first";
}

// Items of the one Cookie line, split at "; ".
std::vector<std::string> Items(const std::string& ALine) {
  std::vector<std::string> items;
  const std::string value = ALine.substr(ALine.find(": ") + 2);
  for (size_t at = 0; at <= value.size();) {
    const size_t end = std::min(value.find("; ", at), value.size());
    items.push_back(value.substr(at, end - at));
    at = end + 2;
  }
  return items;
}

TEST_F(CookieManagerTest, OneLineHoldsAtMost150CookiesAnd8KiBLongestPathsFirst) {
  // Four domains cover this host: 200 cookies for one request.
  const String deep = u"http://a.b.c.example.com/p/q/";
  for (const String domain :
       {u"", u"; domain=.b.c.example.com", u"; domain=.c.example.com", u"; domain=.example.com"}) {
    for (int i = 0; i < 50; ++i) Set(u"d" + Num(i) + u"=v" + domain, deep);
  }
  Set(u"specific=1; path=/p/q", deep);
  auto lines = Lines(deep);
  ASSERT_EQ(lines.size(), 2u);
  auto items = Items(lines[0]);
  // The line keeps kMaxCookiesPerRequest of them and chooses longer paths first, so specific on
  // /p/q survives, yet it writes the kept ones in store order, with d0 first.
  EXPECT_EQ(items.size(), static_cast<size_t>(kMaxCookiesPerRequest));
  EXPECT_NE(std::find(items.begin(), items.end(), "specific=1"), items.end());
  EXPECT_EQ(items.front(), "d0=v") << "kept ones stay in store order";

  const String big(1000, u'x');
  const String url = u"http://www.big.com/p/";
  // Each bigN= item is 1005 bytes, so nine of them do not fit; eight plus small=1 and eight "; "
  // separators come to 8 × 1005 + 7 + 16 = 8063 bytes.
  for (int i = 0; i < 9; ++i) Set(u"big" + Num(i) + u"=" + big, url);
  Set(u"small=1; path=/p", url);
  lines = Lines(url);
  ASSERT_EQ(lines.size(), 2u);
  items = Items(lines[0]);
  EXPECT_LE(lines[0].size() - std::string("Cookie: ").size(), kMaxCookieLineBytes);
  EXPECT_EQ(items.size(), 9u) << "eight big ones fit beside the small one";
  // small was chosen first for its longer /p path but comes last, because output follows store
  // order.
  EXPECT_EQ(items.back(), "small=1");
}

TEST(CookieStore, ClientCookiesCopiesAndAssignment) {
  TIdCookies store;
  // In client text, $Version applies to the cookies after it and $Path to the cookie before it, so
  // a gets version 1 and path /p, and b becomes a second record with value 2.
  store.AddClientCookies(u"$Version=\"1\"; a=\"1\"; $Path=\"/p\"; b=2");
  ASSERT_EQ(store.Count(), 2);
  EXPECT_EQ(static_cast<TIdCookieRFC2109*>(store.Items(0))->Version(), 1);
  EXPECT_EQ(U8(store.Items(0)->Path()), "/p");
  EXPECT_EQ(U8(store.Items(1)->Value()), "2");
  // A $Version that is not a number is tolerated without an exception.
  EXPECT_NO_THROW(store.AddClientCookies(u"$Version=x; c=3"));

  // With a nullptr URL no request defaults are applied; r becomes an RFC 2965 record, the fourth
  // one.
  store.AddServerCookie2(u"r=1; Version=1; Port=\"80\"", nullptr);
  TIdCookies copy;
  copy.AddServerCookie(u"gone=1", nullptr);
  // Assign drops the copy's gone cookie and takes all four records from store; each keeps its
  // class and now names copy as its collection.
  copy.Assign(&store);
  TIdCookieList& list = copy.LockCookieList(caRead);
  ASSERT_EQ(list.Count(), 4);
  EXPECT_EQ(U8(list.Names(0)), "a");
  EXPECT_NE(dynamic_cast<TIdCookieRFC2965*>(list.Cookies(3)), nullptr) << "class kept";
  EXPECT_EQ(list.Cookies(3)->Collection(), &copy);
  EXPECT_EQ(U8(list.Cookies(3)->CookieText()), U8(store.Items(3)->CookieText()));
  copy.UnlockCookieList(caRead);

  copy.Assign(nullptr);
  EXPECT_EQ(copy.Count(), 0);

  // AddClientCookies2 raises Count and its record is found at index 4 by a lookup that ignores
  // case, yet it stays out of the cookie list used for selection.
  store.AddClientCookies2(u"x=1");
  EXPECT_EQ(store.Count(), 5);
  EXPECT_EQ(store.GetCookieIndex(0, u"X"), 4);
  EXPECT_EQ(store.LockCookieList(caRead).Count(), 4) << "Cookie2 client records stay out";
  store.UnlockCookieList(caRead);
}

TEST(CookieStore, GetCookieIndexByNameAndHost) {
  TIdCookies store;
  const TIdURI one(u"http://www.one.com/"), two(u"http://www.two.com/");
  store.AddServerCookie(u"n=1", &one);
  store.AddServerCookie(u"n=2", &two);
  // The first argument is the index to start from and the name match ignores case; the optional
  // host narrows the search to the cookie set for that host.
  EXPECT_EQ(store.GetCookieIndex(0, u"N"), 0);
  EXPECT_EQ(store.GetCookieIndex(1, u"n"), 1);
  EXPECT_EQ(store.GetCookieIndex(0, u"n", u"www.two.com"), 1);
  EXPECT_EQ(store.GetCookieIndex(0, u"n", u"www.three.com"), -1);
}

TEST(CookieStore, ConcurrentSelectionAndChanges) {
  auto manager = MakeComponent<TIdCookieManager>();
  const TIdURI url(u"http://www.example.com/");
  std::atomic<bool> stop{false};
  std::atomic<int> badLines{0};
  std::vector<std::thread> readers;
  // Three readers select and look up while one writer replaces, deletes and re-adds cookies, all
  // through the store's locks; every line written must begin with Cookie, which also covers
  // Cookie2.
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!stop) {
        TIdHeaderList headers(QuoteHTTP);
        manager->GenerateClientCookies(url, false, headers);
        for (int i = 0; i < headers.Count(); ++i)
          if (headers.Get(i).find(u"Cookie") != 0) ++badLines;
        manager->CookieCollection()->GetCookieIndex(0, u"k3", u"www.example.com");
      }
    });
  }
  std::thread writer([&] {
    for (int i = 0; i < 400; ++i) {
      // Names cycle through k0 to k6, so each later Set replaces one of seven records.
      manager->AddServerCookies(u"k" + Num(i % 7) + u"=" + Num(i), url);
      // Every 50th round deletes k1 with Max-Age=0, and every 100th copies the whole store and
      // adds the copy back onto it.
      if (i % 50 == 0) manager->AddServerCookies(u"k1=x; Max-Age=0", url);
      if (i % 100 == 0) {
        TIdCookies copy;
        copy.Assign(manager->CookieCollection());
        manager->CookieCollection()->AddCookies(&copy);
      }
    }
  });
  writer.join();
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(badLines.load(), 0);
  // Replacement by name and host holds the store to the seven names at most, even after re-adding
  // a full copy.
  EXPECT_LE(manager->CookieCollection()->Count(), 7);
}

}  // namespace
}  // namespace wb
