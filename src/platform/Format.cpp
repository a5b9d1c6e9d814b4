/*
 * Expands a printf-style format over UTF-16 text. FormatSpan walks the format once, copying plain
 * characters and turning %% into %. For every other directive, ReadDirective parses the flag,
 * width, precision and type. ArgumentText then checks the next argument's kind and renders it
 * (NumberText for integers), and AppendPadded pads the result to the width. Arguments are consumed
 * strictly in order, and every malformed case ends in RaiseBadFormat.
 */
#include "platform/Format.h"

#include <charconv>

#include "platform/AsciiText.h"
#include "platform/Messages.h"
#include "platform/SysUtils.h"

namespace wb {
namespace {

// Widths and precisions beyond this are format-string mistakes; capping them
// keeps a typo from allocating gigabytes.
constexpr int kMaxWidth = 4096;

// Width and precision hold -1 when ReadDirective found no digits; AppendPadded pads only when the
// width exceeds the text length, so -1 and 0 both mean no padding.
struct Directive {
  bool leftJustify = false;
  int width = 0;
  int precision = -1;
  Char type = 0;
};

// The whole offending format string takes the place of the first %s of the message.
[[noreturn]] void RaiseBadFormat(StringView format) {
  // A plain substitution: the message must not depend on the formatter that failed.
  String message(RSFormatInvalid);
  message.replace(message.find(u"%s"), 2, format);
  throw EConvertError(message);
}

String AsciiToString(const char* first, const char* last) {
  return String(first, last);
}

// std::to_chars writes lowercase hex digits, so the result is upper-cased; 32 bytes hold the 20
// decimal digits of the largest uint64_t with room to spare.
String UnsignedText(uint64_t value, int base) {
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, value, base);
  return AsciiUpperText(AsciiToString(buf, res.ptr));
}

// The argument's bits as an unsigned number of its own width, so that a
// negative 32-bit value prints as 32-bit two's complement.
uint64_t AsUnsigned(const FormatArg& arg) {
  uint64_t bits = static_cast<uint64_t>(arg.IntValue());
  return arg.Bits() == 32 ? (bits & 0xFFFFFFFFu) : bits;
}

// Precision zero-pads the digits before the sign is added, so "%.3d" of -5 gives "-005", while
// "%x" of an int -5 gives "FFFFFFFB" through AsUnsigned.
String NumberText(const Directive& directive, const FormatArg& arg) {
  bool negative = false;
  uint64_t magnitude = 0;
  int base = 10;
  switch (directive.type) {
    case u'd':
      // An unsigned 64-bit argument above the int64_t range is stored as a negative bit pattern;
      // IsSigned being false sends it to the else branch, so it prints as its unsigned value.
      if (arg.IsSigned() && arg.IntValue() < 0) {
        negative = true;
        // Negating in unsigned arithmetic keeps the most negative 64-bit value from overflowing:
        // its magnitude, 2^63, fits in uint64_t.
        magnitude = 0 - static_cast<uint64_t>(arg.IntValue());
      } else {
        magnitude = static_cast<uint64_t>(arg.IntValue());
      }
      break;
    case u'u':
      magnitude = AsUnsigned(arg);
      break;
    default:  // 'x'
      magnitude = AsUnsigned(arg);
      base = 16;
      break;
  }
  String digits = UnsignedText(magnitude, base);
  if (directive.precision > static_cast<int>(digits.size())) {
    digits.insert(0, static_cast<size_t>(directive.precision) - digits.size(), u'0');
  }
  return negative ? u"-" + digits : digits;
}

String ArgumentText(const Directive& directive, const FormatArg& arg, StringView format) {
  if (directive.type == u's') {
    if (arg.GetKind() != FormatArg::Kind::Text) RaiseBadFormat(format);
    const String& text = arg.Text();
    // For %s the precision cuts the text to that many UTF-16 code units; a precision of -1 leaves
    // it whole.
    if (directive.precision >= 0 && static_cast<size_t>(directive.precision) < text.size()) {
      return text.substr(0, static_cast<size_t>(directive.precision));
    }
    return text;
  }
  if (arg.GetKind() != FormatArg::Kind::Int) RaiseBadFormat(format);
  return NumberText(directive, arg);
}

// Reads a run of decimal digits at pos; -1 when there is none.
int ReadNumber(StringView format, size_t& pos) {
  if (pos >= format.size() || format[pos] < u'0' || format[pos] > u'9') return -1;
  int value = 0;
  while (pos < format.size() && format[pos] >= u'0' && format[pos] <= u'9') {
    value = value * 10 + (format[pos] - u'0');
    if (value > kMaxWidth) value = kMaxWidth;
    ++pos;
  }
  return value;
}

// Parses the directive after a '%' at pos, leaving pos after it.
Directive ReadDirective(StringView format, size_t& pos) {
  Directive directive;
  if (pos < format.size() && format[pos] == u'-') {
    directive.leftJustify = true;
    ++pos;
  }
  directive.width = ReadNumber(format, pos);
  if (pos < format.size() && format[pos] == u'.') {
    ++pos;
    directive.precision = ReadNumber(format, pos);
    if (directive.precision < 0) RaiseBadFormat(format);
  }
  // A lone '%' at the very end of the format, or one followed only by flags or digits, lands here
  // and raises.
  if (pos >= format.size()) RaiseBadFormat(format);
  // Lower-casing lets %D, %U, %X and %S through as well; %X still prints uppercase digits.
  const Char type = AsciiLower(format[pos++]);
  if (type != u'd' && type != u'u' && type != u'x' && type != u's') RaiseBadFormat(format);
  directive.type = type;
  return directive;
}

void AppendPadded(String& out, const String& text, const Directive& directive) {
  // Width is counted in UTF-16 code units, not in characters.
  size_t pad = directive.width > static_cast<int>(text.size()) ? directive.width - text.size() : 0;
  if (!directive.leftJustify) out.append(pad, u' ');
  out += text;
  if (directive.leftJustify) out.append(pad, u' ');
}

String FormatSpan(StringView format, const FormatArg* args, size_t count) {
  String out;
  out.reserve(format.size());
  size_t next = 0;
  size_t pos = 0;
  while (pos < format.size()) {
    Char c = format[pos++];
    if (c != u'%') {
      out += c;
      continue;
    }
    if (pos < format.size() && format[pos] == u'%') {
      out += u'%';
      ++pos;
      continue;
    }
    Directive directive = ReadDirective(format, pos);
    // Running out of arguments raises; arguments left over at the end are never checked.
    if (next >= count) RaiseBadFormat(format);
    AppendPadded(out, ArgumentText(directive, args[next++], format), directive);
  }
  return out;
}

}  // namespace

String Format(StringView format, const FormatArgs& args) {
  return FormatSpan(format, args.data(), args.size());
}

String Format(StringView format, std::initializer_list<FormatArg> args) {
  return FormatSpan(format, args.begin(), args.size());
}

}  // namespace wb
