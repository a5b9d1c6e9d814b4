/*
 * Checks Format, which expands printf-like directives in a UTF-16 format from a FormatArgs list of
 * numbers and strings. It must raise EConvertError when a directive is malformed or its argument
 * is missing or of the wrong kind.
 */
#include "platform/Format.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/SysUtils.h"

namespace wb {
namespace {

struct FormatCase {
  const char16_t* format;
  FormatArgs args;
  const char16_t* expected;
};

// %u and %x read a negative argument at its own width, so -1 gives 4294967295 or eight hex digits
// while int64_t{-1} gives the 64-bit values. Width pads but never truncates, so 12345 in %2d stays
// whole. Precision zero-fills numbers after the sign (-7 in %.3d gives -007) but cuts strings.
// Upper-case %S and %D act like their lower-case forms.
TEST(Format, Directives) {
  const FormatCase cases[] = {
      {u"Socket Error # %d\r\n%s",
       {10054, u"Connection reset by peer"},
       u"Socket Error # 10054\r\nConnection reset by peer"},
      {u"%d", {1234567}, u"1234567"},  // never grouped, whatever the locale
      {u"%d", {-5}, u"-5"},
      {u"%d", {INT32_MIN}, u"-2147483648"},
      {u"%d", {INT64_MIN}, u"-9223372036854775808"},
      {u"%d", {UINT64_MAX}, u"18446744073709551615"},
      {u"%u", {-1}, u"4294967295"},
      {u"%u", {int64_t{-1}}, u"18446744073709551615"},
      {u"%x", {255}, u"FF"},
      {u"%x", {-1}, u"FFFFFFFF"},
      {u"%x", {int64_t{-2}}, u"FFFFFFFFFFFFFFFE"},
      {u"%.4x", {0xAB}, u"00AB"},
      {u"%.3d", {-7}, u"-007"},
      {u"[%5d]", {42}, u"[   42]"},
      {u"[%-5d]", {42}, u"[42   ]"},
      {u"[%2d]", {12345}, u"[12345]"},
      {u"[%.2s]", {u"abc"}, u"[ab]"},
      {u"[%4s]", {u"ab"}, u"[  ab]"},
      {u"%S and %D", {u"upper", 1}, u"upper and 1"},
      {u"100%%", {}, u"100%"},
      {u"%s%s", {u"", u"\u00E9"}, u"\u00E9"},
      {u"no directives", {}, u"no directives"},
  };
  for (const auto& c : cases) {
    // Both sides go through ToUtf8 so that a mismatch prints readably.
    EXPECT_EQ(ToUtf8(Format(c.format, c.args)), ToUtf8(c.expected)) << ToUtf8(c.format);
  }
}

TEST(Format, BadDirectivesRaise) {
  const FormatCase cases[] = {
      {u"%d", {}, nullptr},         // missing argument
      {u"%d %d", {1}, nullptr},     // second missing
      {u"%d", {u"text"}, nullptr},  // text for a number
      {u"%s", {5}, nullptr},        // number for a text
      {u"%q", {5}, nullptr},        // unknown directive
      {u"50%", {}, nullptr},        // lone percent at the end
      {u"%.x", {5}, nullptr},       // precision without digits
  };
  for (const auto& c : cases) {
    EXPECT_THROW(Format(c.format, c.args), EConvertError) << ToUtf8(c.format);
  }
  // The message quotes the whole format, its own directives left as they are.
  try {
    Format(u"%s at %q", {u"x"});
    ADD_FAILURE() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), u"Format '%s at %q' invalid or incompatible with argument");
  }
}

TEST(Format, InitializerListForm) {
  // The braced arguments build FormatArgs directly, mixing ints and String values as needed.
  EXPECT_EQ(Format(u"Invalid Port Range (%d - %d)", {1, 2}), u"Invalid Port Range (1 - 2)");
  EXPECT_EQ(Format(u"%s is not a valid service.", {String(u"bogus")}),
            u"bogus is not a valid service.");
}

}  // namespace
}  // namespace wb
