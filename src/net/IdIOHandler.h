// Blocking, buffered I/O over an abstract transport.
//
// A subclass supplies the transport (read what is there, write bytes,
// whether a transport exists, error translation and raising) plus the
// disconnect check and the wait for readability. On top of that this class
// serves lines, byte counts, stream bodies and discards from its input
// buffer, with time-outs, a line-length limit and graceful-close detection,
// and collects output in an optional write buffer.
//
// Subclasses that override one Write or ReadLn overload should bring the
// others back into scope with `using TIdIOHandler::Write;`.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "core/IdGlobal.h"
#include "net/IdBuffer.h"
#include "net/IdComponent.h"
#include "net/IdSpeedMeter.h"
#include "platform/ScopeGuard.h"

namespace wb {

class TStream;
class TStrings;
class TIdIOHandler;

enum TIdMaxLineAction { maException, maSplit };

// Time-out arguments of the read operations: milliseconds when >= 0, or one
// of these.
inline constexpr int IdTimeoutDefault = -1;  // use ReadTimeout
inline constexpr int IdTimeoutWait = -2;     // no limit

inline constexpr int IdMaxLineLengthDefault = 16384;
inline constexpr int IdRecvBufferSizeDefault = 32768;
inline constexpr int IdSendBufferSizeDefault = 32768;

// A filter that sees every received and sent block and may replace it; told
// when the connection begins and ends.
class WIREBENCH_EXPORT TIdConnectionIntercept : public TIdBaseComponent {
 public:
  using TIdBaseComponent::TIdBaseComponent;
  virtual void Connect(TComponent* AConnection) = 0;
  virtual void Disconnect() = 0;
  virtual void Receive(TIdBytes& VBuffer) = 0;
  virtual void Send(TIdBytes& VBuffer) = 0;
};

// The class of a handler, as a registry entry: its name, its base class and
// how to make one (null for abstract classes).
struct WIREBENCH_EXPORT TIdIOHandlerClassInfo {
  const Char* ClassName;
  const TIdIOHandlerClassInfo* Parent;
  TIdIOHandler* (*Create)(TComponent* AOwner);
  bool InheritsFrom(const TIdIOHandlerClassInfo* ABase) const;
};
using TIdIOHandlerClass = const TIdIOHandlerClassInfo*;

class WIREBENCH_EXPORT TIdIOHandler : public TIdComponent {
 public:
  static const TIdIOHandlerClassInfo ClassInfo;

  using TIdComponent::TIdComponent;

  // --- handler classes
  static void RegisterIOHandler(TIdIOHandlerClass AClass);
  static void SetDefaultClass(TIdIOHandlerClass AClass);
  static TIdIOHandlerClass DefaultClass();
  static TIdIOHandler* MakeDefaultIOHandler(TComponent* AOwner = nullptr);
  // The most recently registered class that is ABaseType or descends from it.
  static TIdIOHandler* MakeIOHandler(TIdIOHandlerClass ABaseType, TComponent* AOwner = nullptr);

  // --- connection state
  virtual void AfterAccept() {}
  virtual bool Connected();
  virtual void CheckForDisconnect(bool ARaiseExceptionIfDisconnected = true,
                                  bool AIgnoreBuffer = false) = 0;
  virtual bool CheckForDataOnSource(int ATimeout = 0);
  virtual void Close();
  virtual void CloseGracefully();
  virtual void Open();
  virtual bool Readable(int AMSec = IdTimeoutDefault);
  // Whether the transport takes more bytes within AMSec ms; a transport
  // that cannot tell says yes and lets the write itself block.
  virtual bool Writable(int AMSec);

  // --- limits over many waits
  // A point in time past which no wait of a read or write may last; the
  // wait that reaches it raises EIdReadTimeout with AMessage. A probe with
  // a time-out of 0 never raises for it. Unset by default.
  using TClock = std::chrono::steady_clock;
  void SetDeadline(TClock::time_point ADeadline, const String& AMessage);
  void ClearDeadline();
  bool HasDeadline() const { return FHasDeadline; }
  TClock::time_point Deadline() const { return FDeadline; }
  const String& DeadlineMessage() const { return FDeadlineMessage; }
  bool DeadlinePassed() const { return FHasDeadline && TClock::now() >= FDeadline; }
  // Fewer than ABytesPerSecond bytes moved (read and written) on average
  // over the last ATimeMs raises EIdReadTimeout with AMessage, from ATimeMs
  // after it was set on; 0 in either turns it off. Setting it starts the
  // measuring afresh.
  void SetLowSpeedLimit(int64_t ABytesPerSecond, int ATimeMs, const String& AMessage);

  // Pulls one chunk from the transport into the input buffer. Returns the
  // bytes added, 0 once the transport is gone, or -1 on a time-out that is
  // not raised.
  int FillInputBuffer(bool ARaiseExceptionIfDisconnected = true, int ATimeout = IdTimeoutDefault,
                      bool ARaiseExceptionOnTimeout = true);

  // --- reading
  String ReadLn(TEncoding* AByteEncoding = nullptr);
  String ReadLn(const String& ATerminator, TEncoding* AByteEncoding = nullptr);
  virtual String ReadLn(const String& ATerminator, int ATimeout, int AMaxLineLength = -1,
                        TEncoding* AByteEncoding = nullptr);
  // The full ReadLn into a line the caller keeps, so that its storage is
  // reused; the full ReadLn reads through it. A subclass that reads lines
  // its own way overrides both.
  virtual void ReadLnInto(String& VLine, StringView ATerminator, int ATimeout,
                          int AMaxLineLength = -1, TEncoding* AByteEncoding = nullptr);
  // The line ReadLnInto(VLine, "\n", IdTimeoutDefault, -1, 8-bit encoding)
  // would give, taken only when it is already whole in the input buffer
  // and within MaxLineLength: true when taken, false (nothing taken) when
  // ReadLnInto must wait for it or deal with its length. It skips the
  // general reader's setup, for protocols that read runs of short lines.
  // VHasNulOrCR tells whether the line taken holds a NUL or a CR (besides
  // the CR of a CR LF ending, which is not part of the line), found while
  // the bytes are widened; it is left alone when nothing is taken.
  virtual bool TakeBuffered8BitLine(String& VLine, bool& VHasNulOrCR);
  String ReadLnSplit(bool& AWasSplit, const String& ATerminator = u"\n",
                     int ATimeout = IdTimeoutDefault, int AMaxLineLength = -1,
                     TEncoding* AByteEncoding = nullptr);
  virtual String ReadLnWait(int AFailCount = 2147483647, TEncoding* AByteEncoding = nullptr);
  // Exactly AByteCount bytes into VBuffer (appended, or from index 0); a
  // negative count takes whatever one fill brings.
  virtual void ReadBytes(TIdBytes& VBuffer, int AByteCount, bool AAppend = true);
  // A body into a stream: AByteCount bytes, or until the peer closes. -1
  // without AReadUntilDisconnect reads a size prefix first.
  virtual void ReadStream(TStream& AStream, int64_t AByteCount = -1,
                          bool AReadUntilDisconnect = false);
  void Discard(int64_t AByteCount);
  void DiscardAll();
  bool InputBufferIsEmpty() const;
  void InputBufferToStream(TStream& AStream, int AByteCount = -1);
  String InputBufferAsString(TEncoding* AByteEncoding = nullptr);

  // --- writing
  // The core write; goes through the write buffer while buffering is open.
  virtual void Write(const TIdBytes& ABuffer, int ALength = -1, int AOffset = 0);
  void WriteDirect(const TIdBytes& ABuffer, int ALength = -1, int AOffset = 0);
  virtual void Write(const String& AOut, TEncoding* AByteEncoding = nullptr);
  virtual void WriteLn(const String& AOut, TEncoding* AByteEncoding = nullptr);
  void WriteLn(TEncoding* AByteEncoding = nullptr);
  // ASize < 0: from the position to the end; 0: the whole stream, rewound.
  virtual void Write(TStream& AStream, int64_t ASize = 0, bool AWriteByteCount = false);

  virtual void WriteBufferOpen(int AThreshold = -1);
  virtual void WriteBufferFlush(int AByteCount = -1);
  virtual void WriteBufferClose();
  virtual void WriteBufferCancel();
  virtual void WriteBufferClear();
  bool WriteBufferingActive() const { return FWriteBuffer != nullptr; }

  // --- typed values and line protocols (IdIOHandlerConversions.cpp)
  // AConvert: the value travels in network byte order, else in the machine's.
  void Write(uint8_t AValue);
  void Write(Char AValue, TEncoding* AByteEncoding = nullptr);
  void Write(uint32_t AValue, bool AConvert = true);
  void Write(int32_t AValue, bool AConvert = true);
  void Write(uint16_t AValue, bool AConvert = true);
  void Write(int16_t AValue, bool AConvert = true);
  void Write(int64_t AValue, bool AConvert = true);
  // Every line and CR LF, optionally after a 4-byte line count, in one flush.
  virtual void Write(const TStrings& AValue, bool AWriteLinesCount = false,
                     TEncoding* AByteEncoding = nullptr);
  // A line starting with "." goes out with one more in front.
  void WriteLnRFC(const String& AOut = String(), TEncoding* AByteEncoding = nullptr);
  void WriteRFCStrings(const TStrings& AStrings, bool AWriteTerminator = true,
                       TEncoding* AByteEncoding = nullptr);
  // Sends the whole file and returns its size.
  virtual int64_t WriteFile(const String& AFile, bool AEnableTransferFile = false);

  uint8_t ReadByte();
  uint16_t ReadWord(bool AConvert = true);
  int16_t ReadSmallInt(bool AConvert = true);
  int32_t ReadLongInt(bool AConvert = true);
  uint32_t ReadLongWord(bool AConvert = true);
  int64_t ReadInt64(bool AConvert = true);
  Char ReadChar(TEncoding* AByteEncoding = nullptr);
  String ReadString(int ABytes, TEncoding* AByteEncoding = nullptr);
  // A negative count reads a 4-byte network-order count first.
  void ReadStrings(TStrings& ADest, int AReadLinesCount = -1, TEncoding* AByteEncoding = nullptr);
  String ReadLnRFC(bool& VMsgEnd, TEncoding* AByteEncoding = nullptr);
  String ReadLnRFC(bool& VMsgEnd, const String& ALineTerminator, const String& ADelim = u".",
                   TEncoding* AByteEncoding = nullptr);

  // Lines up to the delimiter line (not stored), into a stream (each line
  // and CR LF) or a string list.
  void Capture(TStream& ADest, TEncoding* AByteEncoding = nullptr);
  void Capture(TStream& ADest, const String& ADelim, bool AUsesDotTransparency = true,
               TEncoding* AByteEncoding = nullptr);
  void Capture(TStream& ADest, int& VLineCount, const String& ADelim = u".",
               bool AUsesDotTransparency = true, TEncoding* AByteEncoding = nullptr);
  void Capture(TStrings& ADest, TEncoding* AByteEncoding = nullptr);
  void Capture(TStrings& ADest, const String& ADelim, bool AUsesDotTransparency = true,
               TEncoding* AByteEncoding = nullptr);
  void Capture(TStrings& ADest, int& VLineCount, const String& ADelim = u".",
               bool AUsesDotTransparency = true, TEncoding* AByteEncoding = nullptr);

  // Reads until AString arrives; returns what came before it (and it, with
  // AInclusive). The bytes before the match are always consumed.
  String WaitFor(const String& AString, bool ARemoveFromBuffer = true, bool AInclusive = false,
                 TEncoding* AByteEncoding = nullptr, int ATimeout = IdTimeoutDefault);
  // One line typed by an interactive peer, with echo and line editing.
  String InputLn(const String& AMask = String(), bool AEcho = true, int ATabWidth = 8,
                 int AMaxLineLength = -1, TEncoding* AByteEncoding = nullptr);
  // Everything received until the peer closes; never raises for transport
  // problems.
  String AllData(TEncoding* AByteEncoding = nullptr);

  // --- properties
  virtual String Destination() const { return FDestination; }
  virtual void SetDestination(const String& AValue) { FDestination = AValue; }
  const String& Host() const { return FHost; }
  virtual void SetHost(const String& AValue) { FHost = AValue; }
  int Port() const { return FPort; }
  virtual void SetPort(int AValue) { FPort = AValue; }
  TIdConnectionIntercept* Intercept() const { return FIntercept; }
  virtual void SetIntercept(TIdConnectionIntercept* AValue);

  bool LargeStream() const { return FLargeStream; }
  void SetLargeStream(bool AValue) { FLargeStream = AValue; }
  bool ClosedGracefully() const { return FClosedGracefully; }
  int ConnectTimeout() const { return FConnectTimeout; }
  void SetConnectTimeout(int AValue) { FConnectTimeout = AValue; }
  TIdBuffer* InputBuffer() const { return FInputBuffer.get(); }
  int MaxCapturedLines() const { return FMaxCapturedLines; }
  void SetMaxCapturedLines(int AValue) { FMaxCapturedLines = AValue; }
  TIdMaxLineAction MaxLineAction() const { return FMaxLineAction; }
  void SetMaxLineAction(TIdMaxLineAction AValue) { FMaxLineAction = AValue; }
  int MaxLineLength() const { return FMaxLineLength; }
  void SetMaxLineLength(int AValue) { FMaxLineLength = AValue; }
  bool Opened() const { return FOpened; }
  bool ReadLnSplitFlag() const { return FReadLnSplit; }
  bool ReadLnTimedout() const { return FReadLnTimedOut; }
  int ReadTimeout() const { return FReadTimeOut; }
  void SetReadTimeout(int AValue) { FReadTimeOut = AValue; }
  int RecvBufferSize() const { return FRecvBufferSize; }
  // A size below 1 is refused: a zero-byte read would look like a peer close.
  void SetRecvBufferSize(int AValue);
  int SendBufferSize() const { return FSendBufferSize; }
  void SetSendBufferSize(int AValue) { FSendBufferSize = AValue; }
  int WriteBufferThreshold() const { return FWriteBufferThreshold; }
  TEncoding* DefStringEncoding() const { return FDefStringEncoding; }
  // Null stores the 7-bit ASCII encoding.
  void SetDefStringEncoding(TEncoding* AValue);

 protected:
  // --- the transport, supplied by subclasses
  // Reads what the transport has into VBuffer (sized RecvBufferSize):
  // the count (> 0), 0 when the peer has closed, < 0 on error.
  virtual int ReadFromTransport(TIdBytes& VBuffer) = 0;
  // What ReceiveWithin did: the transport has no such call (the receive
  // path then waits with Readable and reads with ReadFromTransport),
  // nothing came in time, the wait ended early with nothing read (a
  // signal, say: the path waits out the rest with Readable), or VCount
  // holds what ReadFromTransport would have returned.
  enum class TReceiveWait { Unsupported, TimedOut, CutShort, Received };
  // Waits up to AMSec ms (negative: no limit; never 0) for input and reads
  // it into VBuffer in one call, for a transport that can do both at once.
  // A transport needs only ReadFromTransport and Readable; this is how
  // one saves the separate wait.
  virtual TReceiveWait ReceiveWithin(int AMSec, TIdBytes& VBuffer, int& VCount);
  // Writes ALength bytes from AOffset; the count written, or < 0 on error.
  virtual int WriteToTransport(const TIdBytes& ABuffer, int AOffset, int ALength) = 0;
  virtual bool TransportAvailable() = 0;
  // Raises for serious errors, otherwise returns the error code.
  virtual int TranslateTransportError(int AError) = 0;
  [[noreturn]] virtual void RaiseTransportError(int AError) = 0;

  void SetUpComponent() override;
  void BeforeDestruction() override;
  void Notification(TComponent* AComponent, TOperation AOperation) override;

  void SetClosedGracefully(bool AValue) { FClosedGracefully = AValue; }
  TEncoding* ResolveEncoding(TEncoding* AByteEncoding) const;
  // The worker of every Capture: exactly one of AStream and AStrings is the
  // destination, else EIdObjectTypeNotSupported.
  virtual void CaptureLines(TStream* AStream, TStrings* AStrings, int& VLineCount,
                            const String& ADelim, bool AUsesDotTransparency,
                            TEncoding* AByteEncoding);
  // Brackets AWork with BeginWork/EndWork; EndWork runs on every path.
  template <class F>
  void WithWork(TWorkMode AWorkMode, int64_t ASize, F&& AWork);

  bool FLargeStream = false;
  bool FClosedGracefully = false;
  int FConnectTimeout = 0;
  String FDestination;
  String FHost;
  std::unique_ptr<TIdBuffer> FInputBuffer;
  TIdConnectionIntercept* FIntercept = nullptr;
  int FMaxCapturedLines = -1;
  TIdMaxLineAction FMaxLineAction = maException;
  int FMaxLineLength = IdMaxLineLengthDefault;
  bool FOpened = false;
  int FPort = 0;
  bool FReadLnSplit = false;
  bool FReadLnTimedOut = false;
  int FReadTimeOut = IdTimeoutDefault;
  int FRecvBufferSize = IdRecvBufferSizeDefault;
  int FSendBufferSize = IdSendBufferSizeDefault;
  std::unique_ptr<TIdBuffer> FWriteBuffer;
  int FWriteBufferThreshold = 0;
  TEncoding* FDefStringEncoding = nullptr;

 private:
  class TReceivePath;
  // FillInputBuffer's work: wait and receive, place the bytes, account the
  // limits. With ALeaveInScratch the bytes read stay at the start of
  // FRecvScratch for the caller instead of entering the input buffer (only
  // without an intercept), and the caller checks the transfer limits once
  // it has placed them.
  int FillFromTransport(bool ARaiseExceptionIfDisconnected, int ATimeout,
                        bool ARaiseExceptionOnTimeout, bool ALeaveInScratch);
  // Hands a chunk received into FRecvScratch on: through the intercept into
  // the input buffer, straight into it, or (ALeaveInScratch) nowhere.
  // Returns the count that arrived; VSwallowed tells that an intercept
  // kept the whole chunk to itself.
  int PlaceReceived(int ACount, bool ALeaveInScratch, bool& VSwallowed);
  // A transport result of 0 (the peer closed) or < 0 (an error): marks the
  // close, and for an error closes and raises as the fill asks.
  void NoteReceiveEnd(int ACount, bool ARaiseExceptionIfDisconnected);
  // The rest of a ReadStream body once the buffered bytes are taken:
  // chunk by chunk through the input buffer, or straight from each read.
  void ReadStreamThroughBuffer(TStream& AStream, int64_t ACount, bool AUntilDisconnect);
  void ReadStreamDirect(TStream& AStream, int64_t ACount, bool AUntilDisconnect);
  // Reads, without waiting, what a peer sent before a write found it gone.
  void KeepArrivedInput();
  static bool PeerIsGone(int AError);
  int SendOrLetGo(const TIdBytes& ABlock, int AOffset, int ALength);
  // The wait for one look at the transport: ATimeout cut to the deadline
  // and to the next time the speed limit can decide. VLimited tells that
  // a limit, not ATimeout, ended it.
  int LimitedWait(int ATimeout, bool& VLimited) const;
  // Counts ABytes moved for the speed limit (nothing while it is off).
  void CountTransferred(int64_t ABytes);
  // Raises when the deadline passed or the last span ran too slow.
  void CheckTransferLimits();

  // Reused between fills so that a read does not allocate RecvBufferSize
  // bytes every time.
  TIdBytes FRecvScratch;
  bool FHasDeadline = false;
  TClock::time_point FDeadline{};
  String FDeadlineMessage;
  String FLowSpeedMessage;
  TIdSpeedMeter FSpeedMeter;
};

template <class F>
void TIdIOHandler::WithWork(TWorkMode AWorkMode, int64_t ASize, F&& AWork) {
  BeginWork(AWorkMode, ASize);
  TScopeGuard endWork([&] { EndWork(AWorkMode); });
  AWork();
}

}  // namespace wb
