// An in-memory transport under the I/O handler, for tests and benchmarks
// that exercise the buffered I/O layer without sockets.
//
// The peer is a script of events consumed in order:
//   - data pieces, each delivered by as many transport reads as its length
//     and RecvBufferSize require, optionally after a delay (slow input);
//   - a read error with a WinSock error number;
//   - a close, after which every read reports the peer gone.
// When the script runs dry without a close, the peer is silent: a wait with
// a time-out times out, and a wait without one fails the test with
// std::logic_error instead of hanging.
//
// Writes are recorded one per transport call, optionally cut to at most
// MaxWriteChunk bytes each, or failed with an error number.
//
// Header-only, so that benchmarks can use it without the test library.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/IdExceptionCore.h"
#include "core/IdGlobal.h"
#include "net/IdIOHandler.h"
#include "net/IdStack.h"

namespace wb::test {

class TFakeIOHandler : public TIdIOHandler {
 public:
  static const TIdIOHandlerClassInfo ClassInfo;

  using TIdIOHandler::ReadLn;
  using TIdIOHandler::TIdIOHandler;
  using TIdIOHandler::Write;
  using TIdIOHandler::WriteLn;

  // --- the peer's script
  void AddInput(std::string_view APiece, int ADelayMs = 0) {
    AddShared(std::make_shared<const std::string>(APiece), ADelayMs);
  }
  void AddInput(const TIdBytes& APiece, int ADelayMs = 0) {
    AddShared(std::make_shared<const std::string>(APiece.begin(), APiece.end()), ADelayMs);
  }
  // Shares the bytes instead of copying them (large benchmark inputs).
  void AddShared(std::shared_ptr<const std::string> APiece, int ADelayMs = 0) {
    Event event;
    event.kind = Event::Data;
    event.data = std::move(APiece);
    event.delayMs = ADelayMs;
    FEvents.push_back(std::move(event));
  }
  // Each piece is one event: a transport read never crosses from one piece
  // into the next, so a piece boundary is where a read ends.
  void AddPieces(std::string_view AData, size_t APieceSize) {
    for (size_t i = 0; i < AData.size(); i += APieceSize) AddInput(AData.substr(i, APieceSize));
  }
  void AddReadError(int AError, int ADelayMs = 0) {
    Event event;
    event.kind = Event::Error;
    event.error = AError;
    event.delayMs = ADelayMs;
    FEvents.push_back(std::move(event));
  }
  void ClosePeer(int ADelayMs = 0) {
    Event event;
    event.kind = Event::Close;
    event.delayMs = ADelayMs;
    FEvents.push_back(std::move(event));
  }

  // --- what the handler did
  const std::vector<std::string>& Writes() const { return FWrites; }
  std::string Written() const {
    std::string all;
    for (const auto& write : FWrites) all += write;
    return all;
  }
  // The array size of every transport read, in order.
  const std::vector<size_t>& ReadRequests() const { return FReadRequests; }

  void SetMaxWriteChunk(int AValue) { FMaxWriteChunk = AValue; }
  // Every later write fails with this WinSock error number (0: none).
  void SetWriteError(int AError) { FWriteError = AError; }
  bool TransportOpen() const { return FTransport; }

  // --- the transport
  void Open() override {
    TIdIOHandler::Open();
    FTransport = true;
  }
  void Close() override {
    FTransport = false;
    TIdIOHandler::Close();
  }
  void CheckForDisconnect(bool ARaiseExceptionIfDisconnected = true,
                          bool AIgnoreBuffer = false) override {
    bool disconnected;
    if (ClosedGracefully()) {
      if (FTransport) Close();
      disconnected = true;
    } else {
      disconnected = !FTransport;
    }
    if (disconnected && ARaiseExceptionIfDisconnected && (InputBufferIsEmpty() || AIgnoreBuffer)) {
      throw EIdConnClosedGracefully(u"Connection Closed Gracefully.");
    }
  }
  bool Readable(int AMSec = IdTimeoutDefault) override {
    if (!FTransport) return true;  // a read reports what is left of the peer
    if (FEvents.empty()) {
      if (AMSec < 0) throw std::logic_error("fake transport: wait without limit on a silent peer");
      Sleep(std::chrono::milliseconds(AMSec));
      return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!FHeadArmed) {
      FHeadReadyAt = now + std::chrono::milliseconds(FEvents.front().delayMs);
      FHeadArmed = true;
    }
    if (now >= FHeadReadyAt) return true;
    const auto wait = FHeadReadyAt - now;
    if (AMSec < 0 || std::chrono::milliseconds(AMSec) >= wait) {
      Sleep(wait);
      return true;
    }
    Sleep(std::chrono::milliseconds(AMSec));
    return false;
  }

 protected:
  int ReadFromTransport(TIdBytes& VBuffer) override {
    FReadRequests.push_back(VBuffer.size());
    if (FEvents.empty()) throw std::logic_error("fake transport: read with nothing to deliver");
    Event& head = FEvents.front();
    switch (head.kind) {
      case Event::Close:
        return 0;  // stays: every later read sees the close as well
      case Event::Error: {
        FLastReadError = head.error;
        PopHead();
        return -1;
      }
      case Event::Data:
        break;
    }
    const size_t left = head.data->size() - head.offset;
    const size_t n = std::min(left, VBuffer.size());
    std::memcpy(VBuffer.data(), head.data->data() + head.offset, n);
    head.offset += n;
    if (head.offset == head.data->size()) PopHead();
    return static_cast<int>(n);
  }
  int WriteToTransport(const TIdBytes& ABuffer, int AOffset, int ALength) override {
    if (FWriteError != 0) {
      StackInstance->WSSetLastError(FWriteError);
      return -1;
    }
    const int n = FMaxWriteChunk > 0 ? std::min(ALength, FMaxWriteChunk) : ALength;
    FWrites.emplace_back(ABuffer.begin() + AOffset, ABuffer.begin() + AOffset + n);
    return n;
  }
  bool TransportAvailable() override { return FTransport; }
  // Shutdown and abort close the connection quietly; anything else (a reset
  // included) is serious and raises at once, as on a real socket.
  int TranslateTransportError(int) override {
    if (FLastReadError == 10058 || FLastReadError == 10053) return FLastReadError;
    throw SocketError(FLastReadError);
  }
  [[noreturn]] void RaiseTransportError(int AError) override { throw SocketError(AError); }

 private:
  struct Event {
    enum Kind { Data, Error, Close } kind = Data;
    std::shared_ptr<const std::string> data;
    size_t offset = 0;
    int delayMs = 0;
    int error = 0;
  };

  static EIdSocketError SocketError(int AError) {
    return EIdSocketError(AError, FormatInvariant(u"Socket Error # %d", {AError}));
  }
  void PopHead() {
    FEvents.pop_front();
    FHeadArmed = false;
  }
  template <class Duration>
  static void Sleep(Duration ADuration) {
    if (ADuration > Duration::zero()) std::this_thread::sleep_for(ADuration);
  }

  std::deque<Event> FEvents;
  bool FHeadArmed = false;
  std::chrono::steady_clock::time_point FHeadReadyAt;
  bool FTransport = false;
  int FLastReadError = 0;
  int FMaxWriteChunk = 0;
  int FWriteError = 0;
  std::vector<std::string> FWrites;
  std::vector<size_t> FReadRequests;
};

inline const TIdIOHandlerClassInfo TFakeIOHandler::ClassInfo{
    u"TFakeIOHandler", &TIdIOHandler::ClassInfo,
    [](TComponent* AOwner) -> TIdIOHandler* { return CreateComponent<TFakeIOHandler>(AOwner); }};

// A fake handler without an owner, opened and ready for a script.
inline TComponentPtr<TFakeIOHandler> MakeOpenFake() {
  auto handler = MakeComponent<TFakeIOHandler>();
  handler->Open();
  return handler;
}

}  // namespace wb::test
