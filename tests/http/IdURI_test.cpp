#include "http/IdURI.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>

#include "core/IdExceptionCore.h"
#include "core/IdGlobalBytes.h"
#include "support/CaseNames.h"

namespace wb {
namespace {

std::string U8(const String& s) {
  return ToUtf8(s);
}

struct SplitCase {
  const char16_t* input;
  const char16_t* protocol;
  const char16_t* user;
  const char16_t* password;
  const char16_t* host;
  const char16_t* port;
  const char16_t* path;
  const char16_t* document;
  const char16_t* params;
  const char16_t* bookmark;
  TIdIPVersion ipVersion = Id_IPv4;
};

// Printed as the URL, so that case lists and failures read the same in
// every build.
void PrintTo(const SplitCase& ACase, std::ostream* AOut) {
  *AOut << "\"" << ToUtf8(ACase.input) << "\"";
}

class URISplitTest : public testing::TestWithParam<SplitCase> {};

TEST_P(URISplitTest, SplitsIntoFields) {
  const SplitCase& c = GetParam();
  TIdURI uri(c.input);
  EXPECT_EQ(U8(uri.Protocol()), U8(c.protocol));
  EXPECT_EQ(U8(uri.Username()), U8(c.user));
  EXPECT_EQ(U8(uri.Password()), U8(c.password));
  EXPECT_EQ(U8(uri.Host()), U8(c.host));
  EXPECT_EQ(U8(uri.Port()), U8(c.port));
  EXPECT_EQ(U8(uri.Path()), U8(c.path));
  EXPECT_EQ(U8(uri.Document()), U8(c.document));
  EXPECT_EQ(U8(uri.Params()), U8(c.params));
  EXPECT_EQ(U8(uri.Bookmark()), U8(c.bookmark));
  EXPECT_EQ(uri.IPVersion(), c.ipVersion);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, URISplitTest,
    testing::Values(
        // A "#" after the "?" belongs to the query.
        SplitCase{u"http://u@host:8080/a/b/c.html?x=1&y=2#top", u"http", u"u", u"", u"host",
                  u"8080", u"/a/b/", u"c.html", u"x=1&y=2#top", u""},
        SplitCase{u"http://host", u"http", u"", u"", u"host", u"", u"/", u"", u"", u""},
        SplitCase{u"http://host/a/doc#sec", u"http", u"", u"", u"host", u"", u"/a/", u"doc", u"",
                  u"sec"},
        SplitCase{u"http://host#frag", u"http", u"", u"", u"host#frag", u"", u"/", u"", u"", u""},
        SplitCase{u"http://host:/p", u"http", u"", u"", u"host", u"", u"/", u"p", u"", u""},
        // IPv6 literals lose their brackets.
        SplitCase{u"http://[::1]:8080/p", u"http", u"", u"", u"::1", u"8080", u"/", u"p", u"", u"",
                  Id_IPv6},
        SplitCase{u"https://u:p@[fe80::1%25eth0]/", u"https", u"u", u"p", u"fe80::1%25eth0", u"",
                  u"/", u"", u"", u"", Id_IPv6},
        // User information: split at the first colon; none without a user.
        SplitCase{u"http://user:pa:ss@host/", u"http", u"user", u"pa:ss", u"host", u"", u"/", u"",
                  u"", u""},
        SplitCase{u"http://:secret@host/", u"http", u"", u"", u"host", u"", u"/", u"", u"", u""},
        SplitCase{u"ftp://me@example.com:p@ss@host/", u"ftp", u"me@example.com", u"p@ss", u"host",
                  u"", u"/", u"", u"", u""},
        // Backslashes in the path become slashes, not those in the query.
        SplitCase{u"http://host\\a\\b\\c.html?q=a\\b", u"http", u"", u"", u"host", u"", u"/a/b/",
                  u"c.html", u"q=a\\b", u""},
        // Relative references.
        SplitCase{u"/a/b?q", u"", u"", u"", u"", u"", u"/a/", u"b", u"q", u""},
        SplitCase{u"c.html#frag", u"", u"", u"", u"", u"", u"", u"c.html", u"", u"frag"},
        SplitCase{u"", u"", u"", u"", u"", u"", u"", u"", u"", u""},
        // A "://" inside the query does not make a scheme.
        SplitCase{u"/login?next=http://other/x", u"", u"", u"", u"", u"", u"/", u"login",
                  u"next=http://other/x", u""},
        // A network-path reference carries a host.
        SplitCase{u"//other.example:81/x/y?z", u"", u"", u"", u"other.example", u"81", u"/x/", u"y",
                  u"z", u""},
        // A "#" before the "?" in the last segment: the rest is the bookmark.
        SplitCase{u"http://h/a/d#b?q#r", u"http", u"", u"", u"h", u"", u"/a/", u"d", u"", u"b?q#r"},
        SplitCase{u"d#b?", u"", u"", u"", u"", u"", u"", u"d", u"", u"b?"},
        // ...but not one in the path, before the last "/".
        SplitCase{u"http://h/a#b/c?q", u"http", u"", u"", u"h", u"", u"/a#b/", u"c", u"q", u""}),
    [](const auto& AInfo) { return test::CaseName(AInfo.index, ToUtf8(AInfo.param.input)); });

// An authority that can be read more than one way is not split: no user or
// host, and the authority as written in Port, where no client takes it for a
// port number; the rest is split as usual.
TEST(URIParse, AmbiguousAuthorityIsNotSplit) {
  for (const char16_t* text : {
           u"http://h:8x/p/d?q",           // a port that is not all digits
           u"http://u:pw@h:80:81/p/d?q",   // a second colon
           u"http://h: 80/p/d?q",          // a space
           u"http://h:\uff18/p/d?q",       // a digit that is not ASCII
           u"http://h:[::1]/p/d?q",        // brackets in the port
           u"http://a[::1]:80/p/d?q",      // brackets not at the host's start
           u"http://[::1]x:80/p/d?q",      // text after the closing bracket
           u"http://h]/p/d?q",             // a lone bracket
           u"http://[::1/p/d?q",           // an unclosed bracket
           u"http://[example.com]/p/d?q",  // brackets around a name
           u"http://[1.2.3.4]/p/d?q",      // ...or an IPv4 address
           u"http://[::1%]/p/d?q",         // an empty zone
           u"http://[[::1]]/p/d?q",
           u"http://evil#@good/p/d?q",  // "#" in the user information
           u"http://:x#y@h\\z/p/d?q",
       }) {
    const TIdURI uri(text);
    const String authority(StringView(text).substr(7, StringView(text).find(u'/', 7) - 7));
    EXPECT_EQ(U8(uri.Username() + uri.Password() + uri.Host()), "") << U8(text);
    EXPECT_EQ(U8(uri.Port()), U8(authority));
    EXPECT_EQ(uri.IPVersion(), Id_IPv4) << U8(text);
    EXPECT_EQ(U8(uri.Protocol() + uri.Path() + uri.Document() + uri.Params()), "http/p/dq")
        << U8(text);
    try {
      TIdURI(text).GetURI();
      ADD_FAILURE() << "composed " << U8(text);
    } catch (const EIdURIException& e) {
      EXPECT_EQ(U8(e.Message()), "Host field is empty");
    }
  }
}

// Found by fuzzing: the port "[:ht1]" was accepted, and the composed URL
// read back with the host ":ht1".
TEST(URIParse, FuzzedBracketAndPortInputHasNoHost) {
  const std::string_view bytes =
      "h::1]:\x18"
      "0\xc4[::1]:\x18"
      "0\xed\xed\xed\xed\xed\xc4ttp://[\x01\x88"
      "1]\xcfw:[:ht1]";
  const TIdURI uri(FromUtf8(bytes));
  EXPECT_FALSE(uri.Protocol().empty());
  EXPECT_EQ(U8(uri.Host()), "");
  EXPECT_EQ(U8(uri.Port()),
            "[\x01\uFFFD"
            "1]\uFFFDw:[:ht1]");
  EXPECT_THROW(TIdURI(uri).GetFullURI(), EIdURIException);
}

TEST(URINormalizePath, ConvertsBackslashesInThePathOnly) {
  const struct {
    const char16_t* in;
    const char16_t* out;
  } cases[] = {
      {u"http://h\\a\\b", u"http://h/a/b"},
      {u"http:\\\\h\\a", u"http:\\\\h/a"},  // the two after the colon stay
      {u"http:/\\h\\a", u"http:/\\h/a"},
      {u"http:x\\y", u"http:x/y"},
      {u"a\\b?c\\d#e\\f", u"a/b?c\\d#e\\f"},
      {u"a\\b#c\\d", u"a/b#c\\d"},
      {u"\\", u"/"},
      {u"", u""},
  };
  for (const auto& c : cases) {
    String s = c.in;
    TIdURI::NormalizePath(s);
    EXPECT_EQ(U8(s), U8(c.out)) << U8(c.in);
  }
}

TEST(URICompose, LeavesDefaultPortsOutAndBracketsIPv6) {
  const struct {
    const char16_t* in;
    const char16_t* uri;   // no optional fields
    const char16_t* full;  // with user information and bookmark
  } cases[] = {
      {u"http://u@host:8080/a/b/c.html?x=1&y=2#top", u"http://host:8080/a/b/c.html?x=1&y=2#top",
       u"http://u@host:8080/a/b/c.html?x=1&y=2#top"},
      {u"http://u:p@host/d#b", u"http://host/d", u"http://u:p@host/d#b"},
      {u"http://host", u"http://host/", u"http://host/"},
      {u"http://host:80/x", u"http://host/x", u"http://host/x"},
      {u"https://host:80/x", u"https://host:80/x", u"https://host:80/x"},
      {u"HTTPS://host:443/", u"HTTPS://host/", u"HTTPS://host/"},
      {u"ftp://host:21/f", u"ftp://host/f", u"ftp://host/f"},
      {u"http://host:080/", u"http://host:080/", u"http://host:080/"},
      {u"gopher://host:70/", u"gopher://host:70/", u"gopher://host:70/"},
      {u"http://[::1]:8080/p", u"http://[::1]:8080/p", u"http://[::1]:8080/p"},
  };
  for (const auto& c : cases) {
    TIdURI uri(c.in);
    EXPECT_EQ(U8(uri.GetURI()), U8(c.uri)) << U8(c.in);
    EXPECT_EQ(U8(uri.GetFullURI({ofAuthInfo, ofBookmark})), U8(c.full)) << U8(c.in);
  }
  TIdURI auth(u"http://u:p@host/d#b");
  EXPECT_EQ(U8(auth.GetFullURI({ofAuthInfo})), "http://u:p@host/d");
  EXPECT_EQ(U8(auth.GetFullURI({ofBookmark})), "http://host/d#b");
}

// Every field, the default port of the scheme aside: composing leaves it out.
std::string Fields(const TIdURI& uri) {
  std::string scheme = U8(uri.Protocol());
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string port = U8(uri.Port());
  const bool isDefault = (scheme == "http" && port == "80") ||
                         (scheme == "https" && port == "443") || (scheme == "ftp" && port == "21");
  return U8(uri.Protocol() + u"|" + uri.Username() + u"|" + uri.Password() + u"|" + uri.Host()) +
         "|" + (isDefault ? "" : port) + "|" +
         U8(uri.Path() + u"|" + uri.Document() + u"|" + uri.Params() + u"|" + uri.Bookmark()) +
         (uri.IPVersion() == Id_IPv6 ? "|v6" : "|v4");
}

TEST(URICompose, ParseThenComposeRoundTrips) {
  for (const char16_t* text :
       {u"http://host/", u"https://u:p@example.com:8443/a/b/c.html?q=1&r=%20#frag",
        u"http://[2001:db8::7]:8080/v6/?x", u"ftp://files.example/pub/", u"http://h/a/b/",
        u"http://h/d?", u"custom://h:1/x", u"http://h:80/", u"http://[fe80::1%25eth0]:81/",
        u"http://me@x.org:p@ss:w@h/", u"http://:secret@h/", u"http://u:@h/", u"http://host#f?q",
        u"http://h/d#b?q", u"http://h/a#b/c\\d?q#r", u"http://h#a\\b/c", u"a:\\\\b://h\\x",
        u"http://h:/", u"http://h//x//y"}) {
    TIdURI first(text);
    const String composed = first.GetFullURI({ofAuthInfo, ofBookmark});
    TIdURI second(composed);
    EXPECT_EQ(U8(second.GetFullURI({ofAuthInfo, ofBookmark})), U8(composed)) << U8(text);
    EXPECT_EQ(Fields(second), Fields(first)) << U8(text);
  }
  // Only "?" with nothing after it is lost: an empty query is not written.
  EXPECT_EQ(U8(TIdURI(u"http://h/d?").GetURI()), "http://h/d");
}

TEST(URICompose, EditedFieldsAndErrors) {
  TIdURI uri(u"/a/b?q");
  EXPECT_EQ(U8(uri.GetPathAndParams()), "/a/b?q");
  try {
    uri.GetURI();
    FAIL() << "composed without a protocol";
  } catch (const EIdURIException& e) {
    EXPECT_EQ(U8(e.Message()), "Protocol field is empty");
  }
  uri.SetProtocol(u"http");
  try {
    uri.GetFullURI();
    FAIL() << "composed without a host";
  } catch (const EIdURIException& e) {
    EXPECT_EQ(U8(e.Message()), "Host field is empty");
  }
  uri.SetHost(u"h");
  uri.SetPort(u"81");
  EXPECT_EQ(U8(uri.GetURI()), "http://h:81/a/b?q");
}

TEST(URIParse, ReparsingResetsEveryField) {
  TIdURI uri(u"http://u:p@[::1]:81/a/b?c#d");
  uri.SetURI(u"x#y");
  EXPECT_EQ(U8(uri.Protocol() + uri.Username() + uri.Password() + uri.Host() + uri.Port() +
               uri.Path() + uri.Params()),
            "");
  EXPECT_EQ(U8(uri.Document()), "x");
  EXPECT_EQ(U8(uri.Bookmark()), "y");
  EXPECT_EQ(uri.IPVersion(), Id_IPv4);
}

TEST(URIEncode, ParamsAndPathEncoding) {
  const struct {
    const char16_t* in;
    const char16_t* params;
    const char16_t* path;
  } cases[] = {
      {u"a b+c", u"a%20b+c", u"a%20b%2Bc"},
      {u"*<>#%\"{}|\\^[]`", u"%2A%3C%3E%23%25%22%7B%7D%7C%5C%5E%5B%5D%60",
       u"%2A%3C%3E%23%25%22%7B%7D%7C%5C%5E%5B%5D%60"},
      {u"&=?/:;,$@!'()~-._", u"&=?/:;,$@!'()~-._", u"&=?/:;,$@!'()~-._"},
      {u"é", u"%C3%A9", u"%C3%A9"},
      {u"\u0080", u"\u0080", u"%C2%80"},
      {u"\u007f\t", u"\u007f%09", u"\u007f%09"},
      {u"\U0001F600", u"%F0%9F%98%80", u"%F0%9F%98%80"},
      {u"", u"", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(U8(TIdURI::ParamsEncode(c.in)), U8(c.params)) << U8(c.in);
    EXPECT_EQ(U8(TIdURI::PathEncode(c.in)), U8(c.path)) << U8(c.in);
  }
  // Bytes come from the given encoding.
  EXPECT_EQ(U8(TIdURI::ParamsEncode(u"é€", Get8BitEncoding())), "%E9%3F");
}

TEST(URIEncode, URLEncodeEncodesPathDocumentAndParamsOnly) {
  EXPECT_EQ(U8(TIdURI::URLEncode(u"http://u:p@host:8080/a b/c+d.html?x=a b+c&y=é#frag")),
            "http://host:8080/a%20b/c%2Bd.html?x=a%20b+c&y=%C3%A9%23frag");
  EXPECT_EQ(U8(TIdURI::URLEncode(u"http://u:p@host/a b/c.html#frag")), "http://host/a%20b/c.html");
  EXPECT_THROW(TIdURI::URLEncode(u"a b"), EIdURIException);
}

TEST(URIDecode, DecodesEscapesAndSkipsBrokenOnes) {
  const struct {
    const char16_t* in;
    const char16_t* out;
  } cases[] = {
      {u"a%20b%zz%u00e9", u"a bé"},
      {u"%C3%A9", u"é"},
      {u"a+b", u"a+b"},
      {u"100%", u"100"},
      {u"%4", u"\u0004"},
      {u"%u12", u""},
      {u"%uzzzzok", u"ok"},
      {u"%U20AC", u"€"},
      {u"café €", u"café €"},            // already decoded text keeps its characters
      {u"%uD83D%uDE00", u"\U0001F600"},  // an escaped surrogate pair
      {u"%E9", u""},                     // not UTF-8: the whole text decodes to nothing
      {u"", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(U8(TIdURI::URLDecode(c.in)), U8(c.out)) << U8(c.in);
  }
  EXPECT_EQ(U8(TIdURI::URLDecode(u"%E9t%E9", Get8BitEncoding())), "été");
}

TEST(URIDecode, EncodeThenDecodeRestoresText) {
  for (const char16_t* text : {u"a b+c&d=é/€?#%", u"\U0001F600 x", u"plain"}) {
    EXPECT_EQ(U8(TIdURI::URLDecode(TIdURI::ParamsEncode(text))), U8(text));
    EXPECT_EQ(U8(TIdURI::URLDecode(TIdURI::PathEncode(text))), U8(text));
  }
}

TEST(URIResolvePath, MergesDotSegments) {
  const struct {
    const char16_t* base;
    const char16_t* path;
    const char16_t* out;
  } cases[] = {
      {u"/a/b/", u"../c/", u"/a/c/"},
      {u"/a/b/", u"/x/", u"/x/"},
      {u"/a/b/", u"", u"/a/b/"},
      {u"/a/b", u"./c/", u"/a/b/./c/"},
      {u"/a/", u"../../x/", u"/x/"},
      {u"/a/b/", u"..", u"/a"},
      {u"/a/b/", u"c", u"/a/b/c"},
      {u"/a//b/", u"c//d/", u"/a/b/c/d/"},
      {u"", u"a/b/", u"a/b/"},
      {u"/a/b/", u"../../../", u"/"},
      {u"/", u"..", u"/"},
      {u"/a/", u"../..", u"/"},
      {u"/a/b/", u"..x/", u"/a/b/..x/"},
      {u"/a/b/", u".../", u"/a/b/.../"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(U8(ResolvePath(c.base, c.path, u"/")), U8(c.out))
        << U8(c.base) << " + " << U8(c.path);
  }
}

}  // namespace
}  // namespace wb
