// Ordered lists of text lines with Name=Value access, attached objects and
// whole-text conversion.
#pragma once

#include <vector>

#include "platform/ClassesStreams.h"
#include "platform/Encoding.h"
#include "platform/SysUtils.h"
#include "platform/Types.h"

namespace wb {

// Root of objects that a string list can carry next to a line.
class WIREBENCH_EXPORT TObject {
 public:
  virtual ~TObject() = default;
};

// An index outside the list: "List index out of bounds (%d)".
class WIREBENCH_EXPORT EStringListError : public Exception {
 public:
  using Exception::Exception;
};

// The abstract list. Line access, insertion and deletion are virtual so that
// a derived list sees every change; the Name=Value helpers and the whole-text
// conversions are built on them.
class WIREBENCH_EXPORT TStrings {
 public:
  TStrings() = default;
  TStrings(const TStrings&) = delete;
  TStrings& operator=(const TStrings&) = delete;
  virtual ~TStrings();

  virtual int Count() const = 0;
  virtual String Get(int index) const = 0;
  virtual void Put(int index, const String& line) = 0;
  virtual TObject* GetObject(int index) const = 0;
  virtual void PutObject(int index, TObject* object) = 0;
  virtual void InsertObject(int index, const String& line, TObject* object) = 0;
  virtual void Delete(int index) = 0;
  virtual void Clear() = 0;

  String Strings(int index) const { return Get(index); }
  String operator[](int index) const { return Get(index); }
  TObject* Objects(int index) const { return GetObject(index); }

  // Appends a line; returns its index.
  virtual int Add(const String& line);
  int AddObject(const String& line, TObject* object);
  void Insert(int index, const String& line);
  void AddStrings(const TStrings& source);
  // Replaces the lines (and their objects) by those of source.
  void Assign(const TStrings& source);

  // Index of the first line equal to line (see CaseSensitive); -1 if none.
  virtual int IndexOf(const String& line) const;
  // Index of the first line whose name (text before NameValueSeparator)
  // equals name; -1 if none.
  virtual int IndexOfName(const String& name) const;
  int IndexOfObject(const TObject* object) const;

  // Name=Value access. A line without the separator has an empty name.
  String Names(int index) const;
  String ValueFromIndex(int index) const;
  void SetValueFromIndex(int index, const String& value);
  String Values(const String& name) const;
  // Replaces the value of the first line of that name, or appends a line;
  // an empty value deletes the line.
  void SetValue(const String& name, const String& value);
  Char NameValueSeparator() const { return FNameValueSeparator; }
  void SetNameValueSeparator(Char separator) { FNameValueSeparator = separator; }

  // Names and lines compare without regard to ASCII letter case unless set.
  bool CaseSensitive() const { return FCaseSensitive; }
  void SetCaseSensitive(bool value) { FCaseSensitive = value; }

  // Every line followed by CR LF.
  String Text() const;
  // Splits at CR LF, LF or a lone CR; a break at the very end adds no line.
  void SetText(const String& text);

  // Reads every byte from the stream's position to its end. A byte-order
  // mark (EF BB BF, FF FE, FE FF) selects UTF-8 or UTF-16 and is skipped;
  // otherwise the bytes are decoded with encoding, or the ANSI code page.
  void LoadFromStream(TStream& stream, TEncoding* encoding = nullptr);
  // Writes Text in encoding (the ANSI code page when none), preceded by the
  // encoding's byte-order mark.
  void SaveToStream(TStream& stream, TEncoding* encoding = nullptr) const;

  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate() {
    if (FUpdateCount > 0) --FUpdateCount;
  }
  int UpdateCount() const { return FUpdateCount; }

 protected:
  // Compares two texts under the CaseSensitive setting; 0 when equal.
  int CompareStrings(const String& a, const String& b) const;
  void RaiseIndexError(int index) const;

 private:
  Char FNameValueSeparator = u'=';
  bool FCaseSensitive = false;
  int FUpdateCount = 0;
};

// The unsorted list held in memory. It does not own the attached objects.
class WIREBENCH_EXPORT TStringList : public TStrings {
 public:
  TStringList() = default;

  using TStrings::Add;
  // Appends a line the caller has no more use for, without copying it.
  int Add(String&& line);

  int Count() const override { return static_cast<int>(FItems.size()); }
  String Get(int index) const override;
  // The stored line itself: lookups that only read a line need no copy.
  const String& LineRef(int index) const {
    CheckIndex(index);
    return FItems[static_cast<size_t>(index)].Line;
  }
  void Put(int index, const String& line) override;
  // The stored line itself, for a caller that rewrites it in place and so
  // reuses its storage; the line's object is dropped. Index Count() first
  // appends an empty line. The reference lasts until the list next changes.
  String& LineForRewrite(int index);
  TObject* GetObject(int index) const override;
  void PutObject(int index, TObject* object) override;
  void InsertObject(int index, const String& line, TObject* object) override;
  void Delete(int index) override;
  void Clear() override { FItems.clear(); }

 private:
  struct Item {
    String Line;
    TObject* Object = nullptr;
  };
  void CheckIndex(int index) const {
    if (index < 0 || index >= Count()) RaiseIndexError(index);
  }
  std::vector<Item> FItems;
};

}  // namespace wb
