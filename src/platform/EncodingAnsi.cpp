// The system ANSI code page. The user's locale is read through a locale
// object of its own (newlocale/nl_langinfo_l) so that the process-wide locale
// is never changed.
#include <langinfo.h>
#include <locale.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/EncodingConverters.h"

namespace wb {

namespace {

// WIREBENCH_ANSI_CODEPAGE, when it is a number from 1 to 65535.
int CodePageFromEnvironment() {
  const char* value = std::getenv("WIREBENCH_ANSI_CODEPAGE");
  if (value == nullptr) return 0;
  const char* end = value + std::strlen(value);
  int codePage = 0;
  const auto [ptr, ec] = std::from_chars(value, end, codePage);
  if (ec != std::errc() || ptr != end || codePage < 1 || codePage > 65535) return 0;
  return codePage;
}

int CodePageFromLocale() {
  const locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
  if (locale == static_cast<locale_t>(nullptr)) return 1252;
  const char* codeset = nl_langinfo_l(CODESET, locale);
  const std::string name = codeset != nullptr ? codeset : "";
  freelocale(locale);
  return CodePageForCodeset(name);
}

}  // namespace

int GetACP() {
  static const int codePage = [] {
    const int fromEnvironment = CodePageFromEnvironment();
    return fromEnvironment != 0 ? fromEnvironment : CodePageFromLocale();
  }();
  return codePage;
}

}  // namespace wb
