#include "cli/CliOptionTable.h"

#include <cctype>

namespace wb {

namespace {

// --help shows no line wider than this when a heading leaves room for the
// text beside it.
constexpr size_t kUsageWidth = 80;

// One past the last row of the item that starts at ADocs[AFirst]: the row
// itself and the rows joined to it, as ADocOf tells for --help or the page.
template <class TDocOf>
size_t ItemEnd(const std::vector<TCliOptionDoc>& ADocs, size_t AFirst, TDocOf ADocOf) {
  size_t end = AFirst + 1;
  while (end < ADocs.size() && ADocOf(ADocs[end]) == TCliDoc::Joined) ++end;
  return end;
}

// "-X, --request METHOD"; the first name of an item without a short name
// keeps the short names' column free.
std::string UsageNames(const TCliOptionDoc& ADoc, bool AFirst, bool AShortColumn) {
  std::string names;
  if (ADoc.Short != 0) {
    names += std::string("-") + ADoc.Short + ", ";
  } else if (AFirst && AShortColumn) {
    names += "    ";
  }
  names += "--" + std::string(ADoc.Long);
  if (!ADoc.Value.empty()) names += " " + std::string(ADoc.Value);
  return names;
}

// The heading, then the text from the layout's column: beside a heading that
// leaves room, else on the next line.
std::string UsageItem(const std::string& AHeading, std::string_view AText,
                      TCliUsageLayout ALayout) {
  const std::string indent(ALayout.TextColumn, ' ');
  const std::string_view first = AText.substr(0, AText.find('\n'));
  std::string item = AHeading;
  if (item.size() < ALayout.TextColumn) {
    item.resize(ALayout.TextColumn, ' ');
  } else if (item.size() + 2 + first.size() <= kUsageWidth) {
    item += "  ";
  } else {
    item += "\n" + indent;
  }
  for (const char c : AText) {
    item += c;
    if (c == '\n') item += indent;
  }
  return item + "\n";
}

// Troff's minus for every "-" of an option name.
std::string TroffName(std::string_view AName) {
  std::string name;
  for (const char c : AName) {
    if (c == '-') name += '\\';
    name += c;
  }
  return name;
}

// A value's name with its words in italics and its punctuation upright:
// "[\fISCHEME\fR://]\fIHOST\fR".
std::string TroffValue(std::string_view AValue) {
  std::string value;
  bool italic = false;
  for (const char c : AValue) {
    const bool word = std::isalnum(static_cast<unsigned char>(c)) != 0;
    if (word != italic) value += word ? "\\fI" : "\\fR";
    italic = word;
    value += c;
  }
  return italic ? value + "\\fR" : value;
}

std::string ManHeading(const std::vector<TCliOptionDoc>& ADocs, size_t AFirst, size_t AEnd) {
  const TCliOptionDoc& only = ADocs[AFirst];
  if (AEnd == AFirst + 1 && only.Short == 0 && only.Value.empty()) {
    return ".B " + TroffName("--" + std::string(only.Long));
  }
  std::string heading;
  for (size_t i = AFirst; i < AEnd; ++i) {
    const TCliOptionDoc& doc = ADocs[i];
    if (i > AFirst) heading += ", ";
    if (doc.Short != 0) heading += "\\fB\\-" + std::string(1, doc.Short) + "\\fR, ";
    heading += "\\fB" + TroffName("--" + std::string(doc.Long)) + "\\fR";
    const std::string_view value = doc.ManValue.empty() ? doc.Value : doc.ManValue;
    if (!value.empty()) heading += " " + TroffValue(value);
  }
  return heading;
}

}  // namespace

std::string OptionsUsage(const std::vector<TCliOptionDoc>& ADocs, TCliUsageLayout ALayout) {
  const auto helpDoc = [](const TCliOptionDoc& ADoc) { return ADoc.HelpDoc; };
  std::string usage;
  for (size_t i = 0; i < ADocs.size(); ++i) {
    if (!ADocs[i].Group.empty()) usage += "\n" + std::string(ADocs[i].Group) + ":\n";
    if (ADocs[i].HelpDoc != TCliDoc::Own) continue;
    const size_t end = ItemEnd(ADocs, i, helpDoc);
    std::string heading = "  ";
    for (size_t j = i; j < end; ++j) {
      if (j > i) heading += ", ";
      heading += UsageNames(ADocs[j], j == i, ALayout.ShortColumn);
    }
    usage += UsageItem(heading, ADocs[i].Help, ALayout);
  }
  return usage;
}

std::string OptionsSynopsis(const std::vector<TCliOptionDoc>& ADocs) {
  std::string synopsis;
  for (const TCliOptionDoc& doc : ADocs) {
    if (doc.HelpDoc == TCliDoc::Hidden) continue;
    if (!synopsis.empty()) synopsis += " ";
    synopsis += "[" + UsageNames(doc, false, false) + "]";
  }
  return synopsis;
}

std::string OptionsManSynopsis(const std::vector<TCliOptionDoc>& ADocs) {
  std::string synopsis;
  for (const TCliOptionDoc& doc : ADocs) {
    if (doc.ManDoc == TCliDoc::Hidden) continue;
    synopsis += ".RB [ " + TroffName("--" + std::string(doc.Long));
    synopsis += doc.Value.empty() ? " ]\n" : "\n.IR " + std::string(doc.Value) + " ]\n";
  }
  return synopsis;
}

std::string OptionsManText(const std::vector<TCliOptionDoc>& ADocs) {
  const auto manDoc = [](const TCliOptionDoc& ADoc) { return ADoc.ManDoc; };
  std::string text;
  for (size_t i = 0; i < ADocs.size(); ++i) {
    if (ADocs[i].ManDoc != TCliDoc::Own) continue;
    const size_t end = ItemEnd(ADocs, i, manDoc);
    text += ".TP\n" + ManHeading(ADocs, i, end) + "\n" + std::string(ADocs[i].Man);
  }
  return text;
}

}  // namespace wb
