// A multipart/form-data request body (RFC 7578): fields and files, each a
// part with its own headers, between boundary lines.
//
// The stream is read-only and seekable, and never holds a file's content:
// each part's headers are kept as bytes, a file part reads its file while
// the body is read. The boundary is checked against every part's bytes when
// the part is added (a file is scanned once, a piece at a time); a random
// boundary found there is replaced by a fresh one, a caller's boundary is
// refused.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Classes.h"
#include "platform/Types.h"

namespace wb {

class WIREBENCH_EXPORT TIdMultiPartFormDataStream : public TStream {
 public:
  // A boundary made of random letters and digits.
  TIdMultiPartFormDataStream();
  // A boundary of the caller's choosing (1 to 70 characters of letters,
  // digits, "'()+_,-./:=?"; anything else raises EIdException).
  explicit TIdMultiPartFormDataStream(const String& ABoundary);
  ~TIdMultiPartFormDataStream() override;

  const String& Boundary() const { return FBoundary; }
  // The "Content-Type" value a request carrying this body must announce.
  String RequestContentType() const;

  // A text field sent as UTF-8, with a "Content-Type" line only when
  // AContentType is given. A name holding CR, LF or NUL is refused with
  // EIdException; a double quote in it is sent as %22.
  void AddFormField(const String& AFieldName, const String& AFieldValue,
                    const String& AContentType = String());
  // A file, sent as it is while the body is read: "filename" is
  // ASentFileName, or the last component of AFilePath when that is empty;
  // the type is AContentType, or one guessed from the file name's extension
  // (application/octet-stream when unknown). Raises EFOpenError when the
  // file cannot be read.
  void AddFile(const String& AFieldName, const String& AFilePath,
               const String& AContentType = String(), const String& ASentFileName = String());
  // A field whose value is the content of a file, streamed like a file but
  // sent without a file name.
  void AddFormFieldFromFile(const String& AFieldName, const String& AFilePath,
                            const String& AContentType = String());

  // The media type a file name's extension suggests.
  static String ContentTypeForFileName(const String& AFileName);

  int64_t Read(void* buffer, int64_t count) override;
  // The body is built by the Add operations only: raises EStreamError.
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return FSize; }
  void SetSize(int64_t size) override;

 private:
  // A run of body bytes: text held here, or a file's content.
  struct Segment {
    std::string Bytes;
    std::string FilePath;  // empty: Bytes
    int64_t Length = 0;
  };

  void AddPart(const String& AFieldName, const String& AHeaderTail, const std::string& AFilePath,
               const std::string& AText);
  // Whether ABoundary occurs in a segment (a file is scanned piece by piece).
  static bool Contains(const Segment& ASegment, const std::string& ABoundary);
  bool AnyPartContains(const std::string& ABoundary) const;
  // Makes sure the boundary occurs in no part: a random one is replaced,
  // a caller's one raises.
  void SettleBoundary();
  void Rebuild();
  int64_t ReadFile(const Segment& ASegment, int64_t AOffset, uint8_t* ABuffer, int64_t ACount);

  String FBoundary;
  bool FRandomBoundary;
  // Each part: its head (from the boundary line to the empty line) and its
  // content; the body is rebuilt from them when the boundary changes.
  struct Part {
    std::string Head;  // without the boundary line
    Segment Content;
  };
  std::vector<Part> FParts;
  std::vector<Segment> FSegments;
  int64_t FSize = 0;
  int64_t FPosition = 0;
  // The file being read, kept open between reads.
  std::unique_ptr<TFileStream> FOpenFile;
  std::string FOpenPath;
};

}  // namespace wb
