/*
 * Implements the streams declared in the matching header. TStream builds Size, ReadBuffer,
 * WriteBuffer and CopyFrom on the three virtual primitives Read, Write and Seek.
 * TCustomMemoryStream keeps its bytes in one malloc block with a size, a capacity and a position,
 * TMemoryStream adds writing, and TStringStream converts text to and from those bytes through a
 * TEncoding. TFileStream maps the primitives onto a POSIX descriptor, retries calls interrupted by
 * a signal and raises stream errors that carry the system's reason.
 */
#include "platform/ClassesStreams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <utility>

#include "platform/Format.h"
#include "platform/Messages.h"

namespace wb {

// ---- TStream -------------------------------------------------------------

TStream::~TStream() = default;

// Measures by seeking to the end and back, so the position is restored; memory streams override
// this with their stored size.
int64_t TStream::Size() {
  const int64_t position = Seek(0, soCurrent);
  const int64_t size = Seek(0, soEnd);
  Seek(position, soBeginning);
  return size;
}

void TStream::SetSize(int64_t) {
  throw EStreamError(RSStreamSetSizeNotSupported);
}

// Raises on a short read instead of returning a count; with count 0, Read is never called.
void TStream::ReadBuffer(void* buffer, int64_t count) {
  if (count != 0 && Read(buffer, count) != count) throw EReadError(RSStreamReadError);
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count != 0 && Write(buffer, count) != count) throw EWriteError(RSStreamWriteError);
}

// Copies through one buffer of at most 61440 bytes: 100000 bytes take two rounds, 61440 then
// 38560. Count 0 rewinds source and copies its whole Size. A negative count copies nothing and
// returns 0.
int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  constexpr int64_t kChunk = 61440;
  TBytes buffer(static_cast<size_t>(std::min(std::max<int64_t>(count, 0), kChunk)));
  int64_t copied = 0;
  while (copied < count) {
    const int64_t n = std::min(kChunk, count - copied);
    source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    copied += n;
  }
  return copied;
}

// ---- Memory streams ----------------------------------------------------

namespace {

// Whether APointer points into the ACount bytes from ABase.
bool PointsInto(const void* APointer, const uint8_t* ABase, int64_t ACount) {
  const auto* p = static_cast<const uint8_t*>(APointer);
  // std::greater_equal<> and std::less<> give a total order over all pointers, while the plain
  // operators are unspecified for pointers into different blocks; a null base matches nothing.
  return ABase != nullptr && std::greater_equal<>()(p, ABase) && std::less<>()(p, ABase + ACount);
}

}  // namespace

TCustomMemoryStream::~TCustomMemoryStream() {
  ReleaseStorage();
}

void TCustomMemoryStream::ReleaseStorage() {
  std::free(FMemory);
  FMemory = nullptr;
  FSize = 0;
  FCapacity = 0;
}

// From a capacity of 100, a request for 150 gives 200 and one for 500 gives 500; the first block
// is at least 64 bytes. Past half the int64_t range, doubling would overflow, so the request is
// used as it stands.
void TCustomMemoryStream::Reserve(int64_t ACapacity) {
  if (ACapacity <= FCapacity) return;
  // Doubling keeps the cost of many appends linear; a request beyond
  // double is taken as it stands.
  int64_t capacity =
      FCapacity > std::numeric_limits<int64_t>::max() / 2 ? ACapacity : FCapacity * 2;
  capacity = std::max({capacity, ACapacity, int64_t{64}});
  if (static_cast<uint64_t>(capacity) > std::numeric_limits<size_t>::max()) throw std::bad_alloc();
  void* grown = std::realloc(FMemory, static_cast<size_t>(capacity));
  if (grown == nullptr) throw std::bad_alloc();
  FMemory = static_cast<uint8_t*>(grown);
  FCapacity = capacity;
}

// A negative size counts as 0. Shrinking keeps the block and its capacity.
void TCustomMemoryStream::Resize(int64_t ASize) {
  if (ASize < 0) ASize = 0;
  if (ASize > FSize) {
    Reserve(ASize);
    std::memset(FMemory + FSize, 0, static_cast<size_t>(ASize - FSize));
  }
  FSize = ASize;
}

void TCustomMemoryStream::Assign(const TBytes& ABytes) {
  const auto size = static_cast<int64_t>(ABytes.size());
  Reserve(size);
  if (size > 0) std::memcpy(FMemory, ABytes.data(), ABytes.size());
  FSize = size;
  FPosition = 0;
}

int64_t TCustomMemoryStream::Read(void* buffer, int64_t count) {
  if (count <= 0 || FPosition < 0 || FPosition >= FSize) return 0;
  const int64_t n = std::min(count, FSize - FPosition);
  std::memcpy(buffer, FMemory + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

// The position is not clamped and may go negative or past Size; Read then returns 0, and Write
// zero-fills the gap past the end.
int64_t TCustomMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  switch (origin) {
    case soBeginning:
      FPosition = offset;
      break;
    case soCurrent:
      FPosition += offset;
      break;
    case soEnd:
      FPosition = FSize + offset;
      break;
  }
  return FPosition;
}

void TCustomMemoryStream::SaveToStream(TStream& stream) {
  if (FSize > 0) stream.WriteBuffer(FMemory, FSize);
}

// At a negative position nothing is written and 0 is returned, which WriteBuffer turns into
// EWriteError.
int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0 || FPosition < 0) return 0;
  const int64_t end = FPosition + count;
  if (end > FCapacity) {
    // Bytes taken from this very stream move with its storage.
    if (PointsInto(buffer, FMemory, FCapacity)) {
      // The offset is taken before Reserve because realloc may move the block and leave buffer
      // pointing at freed memory.
      const int64_t offset = static_cast<const uint8_t*>(buffer) - FMemory;
      Reserve(end);
      buffer = FMemory + offset;
    } else {
      Reserve(end);
    }
  }
  // A gap between the old end and the position reads back as zero bytes.
  if (FPosition > FSize) std::memset(FMemory + FSize, 0, static_cast<size_t>(FPosition - FSize));
  // memmove, because source and destination may overlap when the bytes come from this stream.
  std::memmove(FMemory + FPosition, buffer, static_cast<size_t>(count));
  FSize = std::max(FSize, end);
  FPosition = end;
  return count;
}

void TMemoryStream::SetSize(int64_t size) {
  Resize(size);
  if (FPosition > FSize) FPosition = FSize;
}

void TMemoryStream::Clear() {
  ReleaseStorage();
  FPosition = 0;
}

// Rewinds the source, so all of it is loaded whatever its position; SetSize makes room before
// reading straight into the block.
void TMemoryStream::LoadFromStream(TStream& stream) {
  stream.SetPosition(0);
  const int64_t size = stream.Size();
  SetSize(size);
  if (size > 0) stream.ReadBuffer(FMemory, size);
  FPosition = 0;
}

// ---- TStringStream -----------------------------------------------------

TStringStream::TStringStream() : TStringStream(String(), nullptr) {}

TStringStream::TStringStream(const String& text, TEncoding* encoding)
    : FEncoding(encoding != nullptr ? encoding : TEncoding::Default()) {
  Assign(FEncoding->GetBytes(text));
}

// FOwnedEncoding is declared before FEncoding, so it is already set when FEncoding's initialiser
// reads it; null falls back to TEncoding::Default, which is not owned.
TStringStream::TStringStream(const String& text, std::unique_ptr<TEncoding> ownedEncoding)
    : FOwnedEncoding(std::move(ownedEncoding)),
      FEncoding(FOwnedEncoding != nullptr ? FOwnedEncoding.get() : TEncoding::Default()) {
  Assign(FEncoding->GetBytes(text));
}

String TStringStream::DataString() const {
  if (FSize == 0) return String();
  return FEncoding->GetString(FMemory, static_cast<size_t>(FSize));
}

// count is in bytes, not characters.
String TStringStream::ReadString(int64_t count) {
  if (count <= 0 || FPosition < 0 || FPosition >= FSize) return String();
  const int64_t n = std::min(count, FSize - FPosition);
  const String text = FEncoding->GetString(FMemory + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return text;
}

void TStringStream::WriteString(const String& text) {
  const TBytes bytes = FEncoding->GetBytes(text);
  WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

// ---- TFileStream -------------------------------------------------------

namespace {

// Uses the pointer strerror_r returns, which need not be buffer itself.
String ErrnoText(int error) {
  char buffer[256];
  return FromUtf8(strerror_r(error, buffer, sizeof buffer));
}

// "<what failed>: <the system's reason>".
String WithReason(const Char* AMessage, int error) {
  return String(AMessage) + u": " + ErrnoText(error);
}

int OpenFlags(uint16_t mode) {
  // Any mode whose high byte is 0xFF creates, whatever its low bits; otherwise the low two bits
  // choose, and 0x0003 opens read-only.
  if (mode == fmCreate || (mode & 0xFF00) == fmCreate) return O_RDWR | O_CREAT | O_TRUNC;
  switch (mode & 0x0003) {
    case fmOpenWrite:
      return O_WRONLY;
    case fmOpenReadWrite:
      return O_RDWR;
    default:
      return O_RDONLY;
  }
}

constexpr short kNoLock = -1;  // F_RDLCK is 0, so 0 cannot mean "none"

// The share lock of the mode, on the whole file; kNoLock when none is asked for.
short ShareLockType(uint16_t mode, int flags) {
  const uint16_t share = mode & 0x00F0;
  if (share == fmShareDenyWrite) return F_RDLCK;
  // A write lock needs a descriptor open for writing, so a read-only exclusive open takes a read
  // lock.
  if (share == fmShareExclusive) return (flags & O_ACCMODE) == O_RDONLY ? F_RDLCK : F_WRLCK;
  return kNoLock;
}

bool TakeShareLock(int fd, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // to the end of the file, however long it grows
  // F_OFD_SETLK does not wait: a conflicting lock fails at once, and the constructor then raises.
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

}  // namespace

TFileStream::TFileStream(const String& fileName, uint16_t mode) : FFileName(fileName) {
  const int flags = OpenFlags(mode);
  const bool creating = (flags & O_CREAT) != 0;
  const std::string path = ToUtf8(fileName);
  // 0666 is further narrowed by the process umask.
  do {
    FHandle = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  } while (FHandle < 0 && errno == EINTR);
  const auto fail = [&](int error) {
    const String message =
        Format(creating ? RSFileCreateError : RSFileOpenError, {fileName, ErrnoText(error)});
    if (creating) throw EFCreateError(message);
    throw EFOpenError(message);
  };
  if (FHandle < 0) fail(errno);
  const short lockType = ShareLockType(mode, flags);
  if (lockType != kNoLock && !TakeShareLock(FHandle, lockType)) {
    // errno is saved first because close may overwrite it.
    const int error = errno;
    ::close(FHandle);
    FHandle = -1;
    fail(error);
  }
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

// May return fewer bytes than asked; 0 marks the end of the file.
int64_t TFileStream::Read(void* buffer, int64_t count) {
  if (count <= 0) return 0;
  ssize_t n;
  do {
    n = ::read(FHandle, buffer, static_cast<size_t>(count));
  } while (n < 0 && errno == EINTR);
  if (n < 0) throw EReadError(WithReason(RSStreamReadError, errno));
  return n;
}

// Loops over partial writes, so it returns count or raises.
int64_t TFileStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  int64_t written = 0;
  while (written < count) {
    const ssize_t n = ::write(FHandle, bytes + written, static_cast<size_t>(count - written));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw EWriteError(WithReason(RSStreamWriteError, errno));
    written += n;
  }
  return written;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  const int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
  const off_t result = ::lseek(FHandle, static_cast<off_t>(offset), whence);
  if (result < 0) throw EStreamError(WithReason(RSStreamSeekError, errno));
  return result;
}

// ftruncate does not move the position; a negative size truncates to 0.
void TFileStream::SetSize(int64_t size) {
  const int64_t position = Position();
  if (::ftruncate(FHandle, static_cast<off_t>(std::max<int64_t>(size, 0))) != 0) {
    throw EWriteError(WithReason(RSStreamWriteError, errno));
  }
  if (position > size) SetPosition(size);
}

}  // namespace wb
