// Seekable byte streams: the abstract stream, memory and string streams, and
// a file stream over a POSIX file descriptor.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/Encoding.h"
#include "platform/SysUtils.h"
#include "platform/Types.h"

namespace wb {

class WIREBENCH_EXPORT EStreamError : public Exception {
 public:
  using Exception::Exception;
};
class WIREBENCH_EXPORT EReadError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class WIREBENCH_EXPORT EWriteError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class WIREBENCH_EXPORT EFOpenError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};
class WIREBENCH_EXPORT EFCreateError : public EStreamError {
 public:
  using EStreamError::EStreamError;
};

enum TSeekOrigin { soBeginning, soCurrent, soEnd };

class WIREBENCH_EXPORT TStream {
 public:
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;
  virtual ~TStream();

  // Reads up to count bytes at the position and advances it; returns the
  // number read (0 at the end).
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Writes count bytes at the position and advances it; returns the number
  // written.
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Moves the position; returns the new position.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

  int64_t Position() { return Seek(0, soCurrent); }
  void SetPosition(int64_t position) { Seek(position, soBeginning); }
  virtual int64_t Size();
  // Sets the size; the position is kept unless it lay beyond the new end.
  virtual void SetSize(int64_t size);

  // Read or write exactly count bytes, or raise EReadError / EWriteError.
  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);

  // Copies count bytes from source's position; count 0 copies the whole
  // source from its start. Returns the number copied.
  int64_t CopyFrom(TStream& source, int64_t count);
};

// The bytes of a memory stream, seen where they lie: valid until the stream
// is written, resized, cleared or freed. Converts to a TBytes copy where one
// is wanted.
class WIREBENCH_EXPORT TBytesView {
 public:
  using value_type = uint8_t;
  using size_type = size_t;
  using const_iterator = const uint8_t*;
  using iterator = const_iterator;

  TBytesView() = default;
  TBytesView(const uint8_t* AData, size_t ASize) : FData(AData), FSize(ASize) {}

  const uint8_t* data() const { return FData; }
  size_t size() const { return FSize; }
  bool empty() const { return FSize == 0; }
  const uint8_t* begin() const { return FData; }
  const uint8_t* end() const { return FData + FSize; }
  uint8_t operator[](size_t AIndex) const { return FData[AIndex]; }
  operator TBytes() const { return TBytes(begin(), end()); }

  friend bool operator==(TBytesView ALeft, TBytesView ARight) {
    return ALeft.FSize == ARight.FSize &&
           (ALeft.FSize == 0 || std::memcmp(ALeft.FData, ARight.FData, ALeft.FSize) == 0);
  }
  friend bool operator==(TBytesView ALeft, const TBytes& ARight) {
    return ALeft == TBytesView(ARight.data(), ARight.size());
  }

 private:
  const uint8_t* FData = nullptr;
  size_t FSize = 0;
};

// A stream held in memory (what callers test for when they need to know
// whether a stream is "in memory").
//
// The storage grows geometrically and is not cleared ahead of the bytes
// written into it: only a gap (a write beyond the end, a larger SetSize)
// is filled with zeros. Large blocks grow by remapping their pages rather
// than copying them, so a body read into memory peaks at about its own
// size.
class WIREBENCH_EXPORT TCustomMemoryStream : public TStream {
 public:
  TCustomMemoryStream() = default;
  ~TCustomMemoryStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return FSize; }

  // The bytes of the stream, from 0 to Size(); null while it is empty and
  // has never held anything.
  const uint8_t* Memory() const { return FMemory; }
  TBytesView Bytes() const { return TBytesView(FMemory, static_cast<size_t>(FSize)); }

  void SaveToStream(TStream& stream);

 protected:
  // Room for at least ACapacity bytes; what lies beyond Size() is not
  // initialised. Raises std::bad_alloc when the memory cannot be had.
  void Reserve(int64_t ACapacity);
  // Sets Size(); the bytes between the old and the new end read as zero.
  void Resize(int64_t ASize);
  // Replaces the contents with ABytes, position at 0.
  void Assign(const TBytes& ABytes);
  void ReleaseStorage();

  uint8_t* FMemory = nullptr;
  int64_t FSize = 0;
  int64_t FCapacity = 0;
  int64_t FPosition = 0;
};

class WIREBENCH_EXPORT TMemoryStream : public TCustomMemoryStream {
 public:
  int64_t Write(const void* buffer, int64_t count) override;
  void SetSize(int64_t size) override;
  void Clear();
  // Replaces the contents with the whole of stream (from its start).
  void LoadFromStream(TStream& stream);
};

// A memory stream whose bytes are the text of DataString in an encoding. The
// stream does not own its encoding unless it is given a unique_ptr.
class WIREBENCH_EXPORT TStringStream : public TMemoryStream {
 public:
  // Empty, in the system ANSI encoding.
  TStringStream();
  explicit TStringStream(const String& text, TEncoding* encoding = nullptr);
  TStringStream(const String& text, std::unique_ptr<TEncoding> ownedEncoding);

  TEncoding* Encoding() const { return FEncoding; }
  // All bytes from 0 to Size(), decoded with the encoding.
  String DataString() const;
  // Reads count bytes from the position (fewer at the end) and decodes them.
  String ReadString(int64_t count);
  // Encodes text and writes it at the position.
  void WriteString(const String& text);

 private:
  std::unique_ptr<TEncoding> FOwnedEncoding;
  TEncoding* FEncoding;
};

// Open modes: one access mode, optionally or-ed with one share mode.
// fmCreate creates or truncates the file and opens it for reading and writing.
constexpr uint16_t fmCreate = 0xFF00;
constexpr uint16_t fmOpenRead = 0x0000;
constexpr uint16_t fmOpenWrite = 0x0001;
constexpr uint16_t fmOpenReadWrite = 0x0002;
// Share modes are advisory on this platform: fmShareExclusive takes an
// exclusive open-file-description lock (a shared one on a read-only file),
// fmShareDenyWrite a shared one. Other processes see the lock only when they
// ask for one themselves (fcntl/lockf locks); plain writes are not stopped.
constexpr uint16_t fmShareExclusive = 0x0010;
constexpr uint16_t fmShareDenyWrite = 0x0020;
constexpr uint16_t fmShareDenyNone = 0x0040;

class WIREBENCH_EXPORT TFileStream : public TStream {
 public:
  // Raises EFOpenError (EFCreateError with fmCreate) when the file cannot be
  // opened or its share lock cannot be had. The descriptor is close-on-exec.
  TFileStream(const String& fileName, uint16_t mode);
  ~TFileStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t size) override;

  const String& FileName() const { return FFileName; }
  int Handle() const { return FHandle; }

 private:
  String FFileName;
  int FHandle = -1;
};

}  // namespace wb
