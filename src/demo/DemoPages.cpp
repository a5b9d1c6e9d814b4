/*
 * Builds the demo sites' pages and the helpers they need: form decoding, HTML escaping, random
 * tokens from the kernel, a comparison that always walks the whole first text, and UTF-8 to Big5
 * conversion. Forum pages go through Page, which wraps a title and body in a UTF-8 document, and
 * every body but the 404 page ends in the shared footer. The stock page takes its rows from
 * StockRows, whose seeded FigureSource makes a given year and month show the same figures on every
 * call, and FormatIndex prints those fixed-point values. All random helpers draw from RandomBytes.
 */
#include "demo/DemoPages.h"

#include <iconv.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "platform/AsciiText.h"

namespace wb::demo {

namespace {

// Wraps a title and a body of ready markup in a UTF-8 document tagged as traditional Chinese for
// Taiwan; both are inserted as given.
std::string Page(const std::string& ATitle, const std::string& ABody) {
  return "<!DOCTYPE html>\n<html lang=\"zh-Hant\">\n<head>\n"
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n"
         "<meta http-equiv=\"Content-Language\" content=\"zh-TW\">\n"
         "<title>" +
         ATitle + "</title>\n</head>\n<body>\n" + ABody + "</body>\n</html>\n";
}

// Closing paragraph appended to the body of every forum page.
const char kFooter[] = "<p>本站為 Wirebench 測試工具的示範網站，所有內容皆為虛構。</p>\n";

// Index values are kept in hundredths so that the page is the same on
// every machine, whatever its floating-point formatting.
std::string FormatIndex(int64_t ACents) {
  // Example: 1234567 gives whole "12345", a comma goes in at index 2 for "12,345", and cents "67"
  // make "12,345.67"; commas are inserted from the right, so each insert leaves the positions to
  // its left unchanged.
  std::string whole = std::to_string(ACents / 100);
  for (int i = static_cast<int>(whole.size()) - 3; i > 0; i -= 3) whole.insert(i, ",");
  char cents[4];
  // %02d keeps cents two wide, so 5 prints as "05".
  std::snprintf(cents, sizeof cents, "%02d", static_cast<int>(ACents % 100));
  return whole + "." + cents;
}

// A small deterministic generator, so that a month always shows the same
// made-up figures.
class FigureSource {
 public:
  // The seed is spread by a multiply and add modulo 2^32; a zero state is replaced because the
  // xorshift steps below would keep zero at zero forever.
  explicit FigureSource(uint32_t ASeed) : FState(ASeed * 2654435761u + 0x9E3779B9u) {
    if (FState == 0) FState = 1;
  }
  // A value in [-ARange, ARange].
  int64_t Next(int64_t ARange) {
    // Xorshift over 32 bits with shifts 13, 17 and 5; the state advances once per call.
    FState ^= FState << 13;
    FState ^= FState >> 17;
    FState ^= FState << 5;
    // The modulus gives 2*ARange+1 values shifted down by ARange: for ARange 1500, 0..3000 becomes
    // -1500..1500.
    return static_cast<int64_t>(FState % static_cast<uint32_t>(2 * ARange + 1)) - ARange;
  }

 private:
  uint32_t FState;
};

std::string StockRows(int ARocYear, int AMonth) {
  using namespace std::chrono;
  // ROC year 113 is 2024; the month's last day comes from chrono, so a leap-year February has 29
  // days to walk.
  const year y{1911 + ARocYear};
  const month m{static_cast<unsigned>(AMonth)};
  const unsigned days = static_cast<unsigned>(year_month_day_last{y / m / last}.day());
  // The seed is year*100+month, e.g. 11305 for May of year 113, so the figures depend on the month
  // alone.
  FigureSource source(static_cast<uint32_t>(ARocYear * 100 + AMonth));
  // The first close lies in 700000..949999 hundredths, that is 7,000.00 to 9,499.99.
  int64_t close = 700000 + (ARocYear * 3701 + AMonth * 1013) % 250000;
  std::string rows;
  for (unsigned d = 1; d <= days; ++d) {
    const weekday wd{sys_days{y / m / day{d}}};
    if (wd == Saturday || wd == Sunday) continue;
    const int64_t open = close + source.Next(1500);
    close = open + source.Next(9000);
    // High is never below open or close and low never above them, since each adds a non-negative
    // spread.
    const int64_t high = std::max(open, close) + std::abs(source.Next(4000));
    const int64_t low = std::min(open, close) - std::abs(source.Next(4000));
    char date[24];
    // Date in ROC form, e.g. "113/05/02".
    std::snprintf(date, sizeof date, "%d/%02d/%02u", ARocYear, AMonth, d);
    rows += std::string("<tr><td>") + date + "</td><td>" + FormatIndex(open) + "</td><td>" +
            FormatIndex(high) + "</td><td>" + FormatIndex(low) + "</td><td>" + FormatIndex(close) +
            "</td></tr>\n";
  }
  return rows;
}

// Owns one iconv conversion descriptor and closes it on destruction; copying is deleted so it is
// closed exactly once.
class IconvHandle {
 public:
  IconvHandle(const char* ATo, const char* AFrom) : FHandle(::iconv_open(ATo, AFrom)) {
    // iconv_open signals failure with (iconv_t)-1, not null.
    if (FHandle == reinterpret_cast<iconv_t>(-1)) {
      throw std::runtime_error(std::string("iconv cannot convert to ") + ATo);
    }
  }
  ~IconvHandle() { ::iconv_close(FHandle); }
  IconvHandle(const IconvHandle&) = delete;
  IconvHandle& operator=(const IconvHandle&) = delete;
  iconv_t Get() const { return FHandle; }

 private:
  iconv_t FHandle;
};

}  // namespace

// Example: "a%41+b" decodes to "aA b". A "%" without two hex digits after it, as in "100%" or
// "%zz", is copied unchanged.
std::string PercentDecode(std::string_view AText) {
  std::string out;
  out.reserve(AText.size());
  for (size_t i = 0; i < AText.size(); ++i) {
    const char c = AText[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < AText.size() && HexDigitValue(AText[i + 1]) >= 0 &&
               HexDigitValue(AText[i + 2]) >= 0) {
      // Two hex digits make one byte, high digit first; i then skips past them.
      out += static_cast<char>(HexDigitValue(AText[i + 1]) * 16 + HexDigitValue(AText[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Example: "a=1&&b&c=x%3Dy" gives (a,"1"), (b,"") and (c,"x=y"); the empty piece between the
// ampersands adds nothing, a field without "=" gets an empty value, and only the first "=" splits.
FormFields ParseForm(std::string_view AText) {
  FormFields fields;
  while (!AText.empty()) {
    const size_t amp = AText.find('&');
    const std::string_view field = AText.substr(0, amp);
    if (!field.empty()) {
      const size_t eq = field.find('=');
      fields.emplace_back(PercentDecode(field.substr(0, eq)),
                          eq == std::string_view::npos ? "" : PercentDecode(field.substr(eq + 1)));
    }
    // The last piece has no "&" after it, and npos + 1 would wrap to 0 and loop forever.
    if (amp == std::string_view::npos) break;
    AText.remove_prefix(amp + 1);
  }
  return fields;
}

// Names compare exactly, so "User" and "user" differ, and the first of several same-named fields
// wins.
std::string FormValue(const FormFields& AFields, std::string_view AName) {
  for (const auto& [name, value] : AFields) {
    if (name == AName) return value;
  }
  return {};
}

// Replaces the five characters that can end text or a quoted attribute value in HTML; every other
// byte, UTF-8 included, is copied as is.
std::string HtmlEscape(std::string_view AText) {
  std::string out;
  for (const char c : AText) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string RandomBytes(size_t ACount) {
  std::string bytes(ACount, '\0');
  size_t done = 0;
  while (done < ACount) {
    // getrandom may return fewer bytes than asked, so filling resumes where it stopped; an
    // interrupted call is retried and any other failure or zero result throws.
    const ssize_t n = ::getrandom(bytes.data() + done, ACount - done, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("no random bytes from the kernel");
    done += static_cast<size_t>(n);
  }
  return bytes;
}

std::string RandomAlphanumeric(size_t ACount) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr unsigned kSize = sizeof kAlphabet - 1;
  // Bytes at or above the largest multiple of the alphabet size are drawn
  // again, so that no character is more likely than another.
  constexpr unsigned kLimit = 256 / kSize * kSize;
  std::string out;
  // With 62 characters the limit is 248, so bytes 248 to 255 are dropped; each round draws ACount
  // fresh bytes and the loop repeats until enough were kept.
  while (out.size() < ACount) {
    for (const char b : RandomBytes(ACount)) {
      const auto v = static_cast<unsigned char>(b);
      if (v < kLimit && out.size() < ACount) out += kAlphabet[v % kSize];
    }
  }
  return out;
}

std::string RandomHex(size_t AByteCount) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char b : RandomBytes(AByteCount)) {
    const auto v = static_cast<unsigned char>(b);
    // High nibble first, so byte 0xA7 becomes "a7" and the result is twice AByteCount long.
    out += kDigits[v >> 4];
    out += kDigits[v & 15];
  }
  return out;
}

bool ConstantTimeEquals(std::string_view A, std::string_view B) {
  // Walks the whole of A whatever B is, and folds the length difference in.
  unsigned diff = A.size() == B.size() ? 0u : 1u;
  for (size_t i = 0; i < A.size(); ++i) {
    // A shorter B is read by index modulo its length, so no read goes past its end; an empty B
    // compares as zeros, and the length mismatch has already set diff.
    const unsigned char b = B.empty() ? 0 : static_cast<unsigned char>(B[i % B.size()]);
    // Differences are ORed rather than returned early, so any differing byte leaves diff non-zero.
    diff |= static_cast<unsigned char>(A[i]) ^ b;
  }
  return diff == 0;
}

std::string ForumFrontPage(const std::string& AUserName) {
  std::string body = "<h1>ruma 論壇</h1>\n";
  if (AUserName.empty()) {
    body += "<p>訪客您好！請先<a href=\"/userlogin.php\">登入</a>後再參與討論。</p>\n";
  } else {
    // Escaped, so markup characters in the name show as text.
    body += "<p>您好，" + HtmlEscape(AUserName) + "！歡迎回來。</p>\n";
  }
  body +=
      "<h2>最新主題</h2>\n<ul>\n"
      "<li>新手報到：請在這裡自我介紹</li>\n"
      "<li>臺北捷運路線與轉乘心得分享</li>\n"
      "<li>颱風季節來臨前的防災準備</li>\n"
      "</ul>\n";
  return Page("ruma 論壇（示範站）", body + kFooter);
}

std::string LoginFormPage() {
  return Page("ruma 論壇 - 登入",
              "<form method=\"post\" action=\"/userlogin.php?action=post\" "
              "accept-charset=\"utf-8\">\n"
              "<p>帳號 <input name=\"venderName\"></p>\n"
              "<p>密碼 <input type=\"password\" name=\"venderPwd\"></p>\n"
              "<p><input type=\"submit\" name=\"Submit\" value=\"確定\"></p>\n"
              "</form>\n" +
                  std::string(kFooter));
}

// The failure text does not say whether the name or the password was wrong.
std::string LoginResultPage(bool ASucceeded, const std::string& AUserName) {
  if (ASucceeded) {
    return Page("ruma 論壇 - 登入成功", "<p>登入成功！歡迎，" + HtmlEscape(AUserName) +
                                            "。</p>\n<p><a href=\"/\">回到首頁</a></p>\n" +
                                            kFooter);
  }
  return Page(
      "ruma 論壇 - 登入失敗",
      "<p>登入失敗：帳號或密碼錯誤。</p>\n<p><a href=\"/userlogin.php\">再試一次</a></p>\n" +
          std::string(kFooter));
}

std::string NotFoundPage() {
  return Page("404 Not Found",
              "<h1>404 Not Found</h1>\n<p>找不到這個網頁。The page does not exist.</p>\n");
}

// The meta tag declares Big5 while the text is built in UTF-8, so the page agrees with its
// declaration only after Utf8ToBig5.
std::string StockPageUtf8(int ARocYear, int AMonth) {
  char heading[32];
  // Heading such as "113年05月".
  std::snprintf(heading, sizeof heading, "%d年%02d月", ARocYear, AMonth);
  return std::string(
             "<html>\n<head>\n"
             "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=big5\">\n"
             "<title>臺灣證券交易所 - 發行量加權股價指數歷史資料（示範）</title>\n"
             "</head>\n<body>\n<h2>") +
         heading +
         " 發行量加權股價指數歷史資料</h2>\n"
         "<p>注意：本頁的數字都是為了示範而虛構的，並非真實的交易資料。<br>\n"
         "Note: the figures on this page are made up for the demo; they are not real "
         "trading data.</p>\n"
         "<table border=\"1\">\n"
         "<tr><th>日期</th><th>開盤指數</th><th>最高指數</th><th>最低指數</th>"
         "<th>收盤指數</th></tr>\n" +
         StockRows(ARocYear, AMonth) + "</table>\n</body>\n</html>\n";
}

std::string Utf8ToBig5(const std::string& AUtf8) {
  IconvHandle cd("BIG5", "UTF-8");
  // Starts with the input size plus 16 bytes; on E2BIG the buffer doubles and conversion resumes
  // where it stopped, since iconv advances in, inLeft and outLeft itself.
  std::string out(AUtf8.size() + 16, '\0');
  // iconv takes char** for its input but does not modify the input bytes; the cast only fits the
  // signature.
  char* in = const_cast<char*>(AUtf8.data());
  size_t inLeft = AUtf8.size();
  size_t used = 0;
  while (inLeft > 0) {
    char* dst = out.data() + used;
    size_t outLeft = out.size() - used;
    const size_t rc = ::iconv(cd.Get(), &in, &inLeft, &dst, &outLeft);
    // used is recomputed from what iconv left, so it stays right after a resize moves the buffer.
    used = out.size() - outLeft;
    if (rc != static_cast<size_t>(-1)) break;
    // Any other error, such as an invalid or unconvertible sequence or a truncated final
    // character, throws.
    if (errno != E2BIG) throw std::runtime_error("text has no Big5 form");
    out.resize(out.size() * 2);
  }
  out.resize(used);
  return out;
}

}  // namespace wb::demo
