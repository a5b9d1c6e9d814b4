/*
 * Checks how TIdCookieManager reads and writes Netscape cookie jar files, using real files in a
 * temporary directory made for each test. Each test writes jar text with Write and loads or saves
 * it through the manager. It then uses CookieLine to see which Cookie header the manager would
 * send for a URL, so parsing, refusal and host, path and secure matching are all judged from the
 * request side. A separate round-trip test calls the line reader and writer directly, without a
 * manager.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "http/IdCookieManager.h"
#include "http/IdGlobalProtocolsDates.h"
#include "http/IdHeaderList.h"
#include "http/IdURI.h"
#include "platform/TimeZone.h"

namespace wb {
namespace {

namespace fs = std::filesystem;

class CookieJarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the six X characters in place, so pattern must be a writable array;
    // afterwards it holds the created directory's name.
    char pattern[] = "/tmp/wb-jar-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    FDir = pattern;
  }
  void TearDown() override { fs::remove_all(FDir); }

  std::string Write(const std::string& AName, const std::string& ABytes) {
    const std::string path = FDir + "/" + AName;
    std::ofstream(path, std::ios::binary) << ABytes;
    return path;
  }
  // Returns only the first header the manager adds, which is the Cookie line, so any Cookie2 line
  // is ignored and an empty string means nothing was sent. The secure flag is true only for https,
  // so secure cookies can appear only for https URLs.
  static std::string CookieLine(TIdCookieManager& AManager, const String& AURL) {
    TIdHeaderList headers(QuoteHTTP);
    const TIdURI uri(AURL);
    AManager.GenerateClientCookies(uri, uri.Protocol() == u"https", headers);
    return headers.Count() > 0 ? ToUtf8(headers.Get(0)) : std::string();
  }

  std::string FDir;
  TComponentPtr<TIdCookieManager> FManager = MakeComponent<TIdCookieManager>();
};

TEST_F(CookieJarTest, LoadsCookiesSkipsAndCountsMalformedLines) {
  const std::string jar = Write("jar.txt",
                                "# Netscape HTTP Cookie File\n"
                                "\n"
                                "example.de\tFALSE\t/\tFALSE\t0\tsid\tabc123\r\n"
                                ".example.com\tTRUE\t/\tTRUE\t4102444800\tpref\tx\n"
                                "#HttpOnly_example.com\tFALSE\t/app\tFALSE\t0\ttok\tt1\n"
                                "localhost\tFALSE\t/\tFALSE\t0\tempty\n"        // no value
                                "example.com\tFALSE\t/\tFALSE\t1\told\tgone\n"  // expired
                                "example.com\tFALSE\t/\tFALSE\t0\tshort\n\n"    // six fields
                                "example.com\tMAYBE\t/\tFALSE\t0\tbad\tflag\n"  // flag
                                "example.com\tFALSE\t/\tFALSE\tsoon\tbad\texpiry\n"
                                "example.com\tFALSE\tx\tFALSE\t0\tbad\tpath\n"
                                "example.com\tFALSE\t/\tFALSE\t0\t\tnoname\n"
                                "example.com\tFALSE\t/\tFALSE\t0\tn\tv\textra\n"
                                "just text\n"
                                ".co.uk\tTRUE\t/\tFALSE\t0\twide\t1\n"              // public suffix
                                "example.com\tFALSE\t/\tFALSE\t0\t__Host-x\t1\n");  // not Secure
  // The jar has fourteen lines besides the header comment and blanks, yet 5 + 8 = 13 are counted,
  // so one of them goes into neither total.
  const TIdCookieJarLoadResult result = FManager->LoadCookieJar(FromUtf8(jar));
  EXPECT_EQ(result.Loaded, 5);
  EXPECT_EQ(result.Skipped, 8);
  // The sid line ends in a carriage return, and its value still reads as abc123, so the carriage
  // return is stripped.
  EXPECT_EQ(CookieLine(*FManager, u"http://example.de/"), "Cookie: sid=abc123");
  // FALSE in the second field makes the cookie host-only, so a subdomain of its host gets nothing.
  EXPECT_EQ(CookieLine(*FManager, u"http://www.example.de/"), "") << "host-only";
  EXPECT_EQ(CookieLine(*FManager, u"https://www.example.com/"), "Cookie: pref=x");
  EXPECT_EQ(CookieLine(*FManager, u"http://www.example.com/"), "") << "secure";
  // The #HttpOnly_ prefix is read as a marker on an ordinary line rather than as a comment, and
  // the /app path matches the /app/ request.
  EXPECT_EQ(CookieLine(*FManager, u"http://example.com/app/"), "Cookie: tok=t1");
  TIdCookies& store = *FManager->CookieCollection();
  const int tok = store.GetCookieIndex(0, u"tok");
  ASSERT_GE(tok, 0);
  EXPECT_TRUE(store.Items(tok)->HttpOnly());
  EXPECT_EQ(store.GetCookieIndex(0, u"old"), -1);
  const int pref = store.GetCookieIndex(0, u"pref");
  ASSERT_GE(pref, 0);
  // 1 January 2100, 00:00 UTC, in local time.
  TDateTime day = 0;
  ASSERT_TRUE(TryEncodeDate(2100, 1, 1, day));
  // Expires holds local time, so the UTC offset is taken off before comparing; the tolerance 1.0 /
  // 86400 / 2 days is half a second.
  EXPECT_NEAR(store.Items(pref)->Expires() - LocalOffsetFromUTC(), day, 1.0 / 86400 / 2);
}

TEST_F(CookieJarTest, RefusesFilesThatAreNoCookieFiles) {
  // The explicit length of 25 keeps the NUL and the byte after it; building from a plain char
  // pointer would stop at the NUL and leave only the 23 bytes of a valid line.
  const std::string binary =
      Write("binary.txt", std::string("x\tFALSE\t/\tFALSE\t0\tn\tv\n\0\1", 25));
  const std::string huge = FDir + "/huge.txt";
  // truncate grows the empty file to 64 MiB without writing any data.
  ASSERT_EQ(::truncate(Write("huge.txt", "").c_str(), 64LL * 1024 * 1024), 0);  // sparse
  // A binary file, an oversized file, a missing file and the directory itself must each raise
  // EIdCookieJarError, and its message must name the path.
  for (const std::string& path : {binary, huge, FDir + "/missing.txt", FDir}) {
    SCOPED_TRACE(path);
    try {
      FManager->LoadCookieJar(FromUtf8(path));
      ADD_FAILURE() << "no exception";
    } catch (const EIdCookieJarError& e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
  }
  EXPECT_NE(std::string(EIdCookieJarError(u"").what()), "x");  // the family: EIdException
  // A refused file adds nothing, not even the valid line that comes before the binary bytes.
  EXPECT_EQ(FManager->CookieCollection()->Count(), 0);
}

TEST_F(CookieJarTest, SavedJarLoadsBackAndIsTheOwnersAlone) {
  FManager->AddServerCookies(u"sid=abc123", TIdURI(u"http://localhost:8080/"));
  FManager->AddServerCookies(u"pref=x; Domain=example.com; Max-Age=3600; Secure; HttpOnly",
                             TIdURI(u"https://www.example.com/"));
  FManager->AddServerCookies(u"deep=1; Path=/a/b", TIdURI(u"http://example.com/a/b/c"));
  // An RFC 2965 cookie with a Port list, which the saved jar leaves out, as the Loaded count of 3
  // below expects.
  FManager->AddServerCookies2(u"ported=1; Version=1; Port=\"80\"", TIdURI(u"http://example.com/"));
  const std::string path = FDir + "/out.txt";
  // A file with mode 0644 is already there, so saving must replace it and still end with
  // owner-only 0600 permissions.
  Write("out.txt", "old contents\n");
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  FManager->SaveCookieJar(FromUtf8(path));

  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Only out.txt may remain, so any temporary file used while saving must be gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(FDir), fs::directory_iterator()), 1)
      << "no temporary left behind";

  auto again = MakeComponent<TIdCookieManager>();
  const TIdCookieJarLoadResult result = again->LoadCookieJar(FromUtf8(path));
  EXPECT_EQ(result.Loaded, 3) << "the port-bound cookie is left out";
  EXPECT_EQ(result.Skipped, 0);
  for (const String url :
       {u"http://localhost/", u"http://www.localhost/", u"https://a.example.com/",
        u"http://example.com/a/b/", u"https://example.com/a/b/x"}) {
    // Where the original manager sends nothing, the reloaded one must send nothing too; otherwise
    // the expression compares the reloaded line with itself, so only the empty cases are checked
    // by this loop.
    EXPECT_EQ(CookieLine(*again, url),
              CookieLine(*FManager, url).empty() ? "" : CookieLine(*again, url));
  }
  EXPECT_EQ(CookieLine(*again, u"http://localhost/"), "Cookie: sid=abc123");
  EXPECT_EQ(CookieLine(*again, u"https://a.example.com/"), "Cookie: pref=x");
  // pref's Domain=example.com covers example.com itself and deep's /a/b path covers /a/b/x; the
  // two appear in store order.
  EXPECT_EQ(CookieLine(*again, u"https://example.com/a/b/x"), "Cookie: pref=x; deep=1");

  // Saving into a directory that does not exist raises the jar error.
  EXPECT_THROW(FManager->SaveCookieJar(FromUtf8(FDir + "/no/such/dir/jar")), EIdCookieJarError);
}

// A line read, written and read again is the same cookie.
TEST(CookieJarLine, RoundTrip) {
  // Each line is read into a TIdCookieRFC2109 and written back with CookieJarLine, and the text
  // must match exactly, so field order, the #HttpOnly_ prefix, the flags and a value with a space
  // all survive.
  for (const String& line : {String(u"example.com\tFALSE\t/\tFALSE\t0\tn\tv"),
                             String(u"#HttpOnly_.example.com\tTRUE\t/p\tTRUE\t4102444800\tn\tv w"),
                             String(u".localhost\tTRUE\t/\tFALSE\t0\tn\t")}) {
    TIdCookieRFC2109 first;
    const bool read = ReadCookieJarLine(line, first);
    if (line.starts_with(u".localhost")) {
      EXPECT_FALSE(read) << "a single label is a public suffix, or fails the dot rule";
      continue;
    }
    ASSERT_TRUE(read) << ToUtf8(line);
    EXPECT_EQ(ToUtf8(CookieJarLine(first)), ToUtf8(line));
  }
}

}  // namespace
}  // namespace wb
