#include "http/IdGlobalProtocolsMeta.h"

#include "http/IdHeaderList.h"
#include "platform/AsciiText.h"
#include "platform/Classes.h"

namespace wb {

namespace {

// Where the scanner is in the page.
enum class ScanState {
  BeforeHtml,  // nothing is examined until the HTML tag
  BeforeHead,  // inside HTML: waiting for HEAD, TITLE or BODY
  TitleFirst,  // a TITLE came before HEAD: no further tags are examined
  InHead,      // meta tags are collected from here to the end of the text
  BodyFirst    // a BODY came before HEAD: the scan stops
};

// White space to the scanner: NUL counts as well.
bool IsMarkupSpace(Char c) {
  return c == 0 || IsSpaceTabOrLineBreak(c);
}

bool IsNameChar(Char c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
         c == u'-';
}

bool IsQuote(Char c) {
  return c == u'"' || c == u'\'';
}

// A forward-only cursor: every operation leaves the position where it is or
// moves it on, which keeps the whole scan linear in the size of the text.
class MetaScanner {
 public:
  explicit MetaScanner(const String& AText) : FText(AText) {}

  std::vector<String> Run() {
    ScanState state = ScanState::BeforeHtml;
    while (state != ScanState::BodyFirst && NextTag()) {
      const size_t nameStart = FPos;
      const String name = ReadName();
      if (name.size() >= 2 && name[0] == u'-' && name[1] == u'-') {
        SkipComment(nameStart + 2);
        continue;
      }
      state = HandleTag(state, name);
    }
    return std::move(FLines);
  }

 private:
  bool AtEnd() const { return FPos >= FText.size(); }
  Char Current() const { return AtEnd() ? Char(0) : FText[FPos]; }

  void SkipWhiteSpace() {
    while (!AtEnd() && IsMarkupSpace(FText[FPos])) ++FPos;
  }

  String ReadName() {
    const size_t start = FPos;
    while (!AtEnd() && IsNameChar(FText[FPos])) ++FPos;
    return FText.substr(start, FPos - start);
  }

  // Moves to the character after the next "<" and past the "?", "!" and
  // white space that may open a tag; false when there is no further "<".
  bool NextTag() {
    if (!SkipPast(u'<')) return false;
    if (Current() == u'?') ++FPos;
    if (Current() == u'!') ++FPos;
    SkipWhiteSpace();
    return true;
  }

  // Leaves the position after the next occurrence of c (at the end when
  // there is none); false when c was not found.
  bool SkipPast(Char c) {
    const size_t at = AtEnd() ? String::npos : FText.find(c, FPos);
    if (at == String::npos) {
      FPos = FText.size();
      return false;
    }
    FPos = at + 1;
    return true;
  }

  // A comment ends at the first run of two or more "-" followed by ">",
  // which is exactly the first "-->" after the opening "--".
  void SkipComment(size_t AFrom) {
    const size_t at = FText.find(u"-->", AFrom);
    FPos = (at == String::npos) ? FText.size() : at + 3;
  }

  ScanState HandleTag(ScanState AState, const String& AName) {
    switch (AState) {
      case ScanState::BeforeHtml:
        SkipPast(u'>');
        return SameAsciiNoCase(AName, u"HTML") ? ScanState::BeforeHead : AState;
      case ScanState::BeforeHead:
        SkipPast(u'>');
        if (SameAsciiNoCase(AName, u"TITLE")) return ScanState::TitleFirst;
        if (SameAsciiNoCase(AName, u"HEAD")) return ScanState::InHead;
        if (SameAsciiNoCase(AName, u"BODY")) return ScanState::BodyFirst;
        return AState;
      case ScanState::InHead:
        HandleHeadTag(AName);
        return AState;
      case ScanState::TitleFirst:
      case ScanState::BodyFirst:
        return AState;
    }
    return AState;
  }

  void HandleHeadTag(const String& AName) {
    if (SameAsciiNoCase(AName, u"META")) {
      ReadMeta();
    } else if (SameAsciiNoCase(AName, u"TITLE")) {
      SkipPast(u'>');
      SkipElementBody(u"TITLE");
    } else if (SameAsciiNoCase(AName, u"SCRIPT")) {
      SkipPast(u'>');
      SkipElementBody(u"SCRIPT");
    } else if (SameAsciiNoCase(AName, u"LINK")) {
      SkipPast(u'>');
    }
  }

  // Skips to just after the end tag of AUpperName ("</title>", any case).
  void SkipElementBody(StringView AUpperName) {
    while (SkipPast(u'<')) {
      SkipWhiteSpace();
      if (Current() != u'/') continue;
      ++FPos;
      if (SameAsciiNoCase(ReadName(), AUpperName)) {
        SkipPast(u'>');
        return;
      }
    }
  }

  // An attribute value: quoted text up to its closing quote (consumed), or
  // an unquoted run up to white space or ">" (left in place, so that a ">"
  // still ends the tag). Returns false when the text ends first.
  bool ReadValue(String& AValue) {
    if (IsQuote(Current())) {
      const Char quote = FText[FPos++];
      const size_t close = AtEnd() ? String::npos : FText.find(quote, FPos);
      if (close == String::npos) {
        FPos = FText.size();
        return false;
      }
      AValue = FText.substr(FPos, close - FPos);
      FPos = close + 1;
      return true;
    }
    const size_t start = FPos;
    while (!AtEnd() && !IsMarkupSpace(FText[FPos]) && FText[FPos] != u'>') ++FPos;
    AValue = FText.substr(start, FPos - start);
    return !AtEnd();
  }

  // A META tag counts only when its first attribute is http-equiv; every
  // "content" attribute after it is appended to the line.
  void ReadMeta() {
    SkipWhiteSpace();
    if (!SameAsciiNoCase(ReadName(), u"HTTP-EQUIV") || Current() != u'=') return;
    ++FPos;
    SkipWhiteSpace();
    String headerName;
    if (!ReadValue(headerName)) return;
    String line = headerName + u":";
    for (;;) {
      SkipWhiteSpace();
      if (Current() == u'/') ++FPos;
      if (Current() == u'>') {
        ++FPos;
        FLines.push_back(std::move(line));
        return;
      }
      const String attribute = ReadName();
      if (AtEnd()) {
        FLines.push_back(std::move(line));
        return;
      }
      if (Current() != u'=') {
        // A stray character that is no attribute name is stepped over.
        if (attribute.empty()) ++FPos;
        continue;
      }
      ++FPos;
      SkipWhiteSpace();
      String value;
      if (!ReadValue(value)) return;
      if (SameAsciiNoCase(attribute, u"CONTENT")) line += u" " + value;
    }
  }

  const String& FText;
  size_t FPos = 0;
  std::vector<String> FLines;
};

}  // namespace

std::vector<String> ScanMetaHttpEquivText(const String& AText) {
  return MetaScanner(AText).Run();
}

void ScanMetaHttpEquiv(TStream& AStream, TIdHeaderList& AHeaders) {
  AStream.SetPosition(0);
  String text;
  uint8_t block[4096];
  for (;;) {
    const int64_t got = AStream.Read(block, sizeof block);
    if (got <= 0) break;
    for (int64_t i = 0; i < got; ++i) {
      text += block[i] < 0x80 ? static_cast<Char>(block[i]) : u'?';
    }
  }
  for (String& line : ScanMetaHttpEquivText(text)) AHeaders.Add(line);
}

}  // namespace wb
