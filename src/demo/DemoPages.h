// Page texts and small helpers of the demo sites.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wb::demo {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// Splits an application/x-www-form-urlencoded text at "&" and each field at
// its first "="; names and values are percent-decoded, "+" read as a space.
FormFields ParseForm(std::string_view AText);
// The value of the first field of that name; empty when absent.
std::string FormValue(const FormFields& AFields, std::string_view AName);
std::string PercentDecode(std::string_view AText);
std::string HtmlEscape(std::string_view AText);

// Bytes from the kernel's random source; throws std::runtime_error when it
// fails, since a guessable password or session would be worse than none.
std::string RandomBytes(size_t ACount);
// ACount characters from [A-Za-z0-9], uniformly drawn.
std::string RandomAlphanumeric(size_t ACount);
std::string RandomHex(size_t AByteCount);

// Equal-length-independent comparison whose time does not depend on where
// the texts first differ.
bool ConstantTimeEquals(std::string_view A, std::string_view B);

// The forum's pages, in UTF-8. An empty user name means not logged in.
std::string ForumFrontPage(const std::string& AUserName);
std::string LoginFormPage();
std::string LoginResultPage(bool ASucceeded, const std::string& AUserName);
std::string NotFoundPage();

// The stock-exchange page for a ROC year (1911 + year is the Gregorian year)
// and month, in UTF-8: a table of one row per weekday of that month.
std::string StockPageUtf8(int ARocYear, int AMonth);
// Converts UTF-8 text to Big5 with iconv; throws std::runtime_error when a
// character has no Big5 form.
std::string Utf8ToBig5(const std::string& AUtf8);

}  // namespace wb::demo
