// Test doubles for the HTTP client: an in-memory transport scripted per
// connection, usable as a plain handler or as a TLS handler, and a
// decompressor that only says whether it is ready.
//
// Each Open of the handler starts the next scripted connection. What the
// server sends on a connection can be held back until a number of request
// heads (blank-line terminated) have arrived on it, so a script reads like
// a conversation and needs no delays; an idle kept-alive connection shows
// nothing to read until its next answer is due. A read that would wait for
// an answer that is not scripted fails the test with std::logic_error
// instead of hanging.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/IdExceptionCore.h"
#include "core/IdGlobal.h"
#include "http/IdHTTP.h"
#include "http/IdMultipartFormData.h"
#include "net/IdIOHandler.h"
#include "net/IdSSLIOHandlerSocketBase.h"
#include "net/IdStack.h"
#include "net/IdZLibCompressorBase.h"
#include "platform/Classes.h"

namespace wb::test {

template <class Base>
class TScriptedTransport : public Base {
 public:
  using Base::Base;

  struct Event {
    enum Kind { Data, Close, Error } kind = Data;
    std::string data;
    size_t offset = 0;
    int afterRequests = 0;
    int error = 0;
  };
  struct Conn {
    std::vector<Event> events;
    size_t next = 0;
    std::string received;
    // The bytes received while a TLS handler had PassThrough false.
    std::string receivedInTls;
  };

  // Starts the script of the next connection.
  TScriptedTransport& NextConnection() {
    FConns.emplace_back();
    return *this;
  }
  // The server sends AData once AAfterRequests request heads arrived (on
  // the connection being scripted).
  TScriptedTransport& Send(std::string_view AData, int AAfterRequests = 1) {
    Last().events.push_back(Event{Event::Data, std::string(AData), 0, AAfterRequests, 0});
    return *this;
  }
  TScriptedTransport& CloseAfter(int AAfterRequests) {
    Last().events.push_back(Event{Event::Close, {}, 0, AAfterRequests, 0});
    return *this;
  }
  TScriptedTransport& ResetAfter(int AAfterRequests, int AError = 10054) {
    Last().events.push_back(Event{Event::Error, {}, 0, AAfterRequests, AError});
    return *this;
  }

  int Opens() const { return FOpens; }
  const std::string& Received(int AConnection) const {
    return FConns.at(static_cast<size_t>(AConnection)).received;
  }
  const std::string& ReceivedInTls(int AConnection) const {
    return FConns.at(static_cast<size_t>(AConnection)).receivedInTls;
  }
  std::string AllReceived() const {
    std::string all;
    for (const auto& conn : FConns) all += conn.received;
    return all;
  }
  bool TransportOpen() const { return FTransport; }

  void Open() override {
    TIdIOHandler::Open();
    FCurrent = FOpens++;
    if (FCurrent >= static_cast<int>(FConns.size())) {
      throw EIdSocketError(10061, u"Socket Error # 10061\r\nConnection refused.");
    }
    FTransport = true;
  }
  void Close() override {
    FTransport = false;
    TIdIOHandler::Close();
  }
  bool Connected() override { return TIdIOHandler::Connected(); }
  void CheckForDisconnect(bool ARaiseExceptionIfDisconnected = true,
                          bool AIgnoreBuffer = false) override {
    bool disconnected;
    if (this->ClosedGracefully()) {
      if (FTransport) Close();
      disconnected = true;
    } else {
      disconnected = !FTransport;
    }
    if (disconnected && ARaiseExceptionIfDisconnected &&
        (this->InputBufferIsEmpty() || AIgnoreBuffer)) {
      throw EIdConnClosedGracefully(u"Connection Closed Gracefully.");
    }
  }
  bool Readable(int AMSec = IdTimeoutDefault) override {
    if (!FTransport) return true;
    if (HeadDue()) return true;
    if (AMSec < 0) {
      throw std::logic_error("scripted transport: wait without limit for an unscripted answer");
    }
    return false;
  }

 protected:
  int ReadFromTransport(TIdBytes& VBuffer) override {
    if (!HeadDue()) throw std::logic_error("scripted transport: read with nothing due");
    Conn& conn = Current();
    Event& head = conn.events[conn.next];
    switch (head.kind) {
      case Event::Close:
        return 0;
      case Event::Error:
        FLastError = head.error;
        ++conn.next;
        return -1;
      case Event::Data:
        break;
    }
    const size_t n = std::min(head.data.size() - head.offset, VBuffer.size());
    std::memcpy(VBuffer.data(), head.data.data() + head.offset, n);
    head.offset += n;
    if (head.offset == head.data.size()) ++conn.next;
    return static_cast<int>(n);
  }
  int WriteToTransport(const TIdBytes& ABuffer, int AOffset, int ALength) override {
    const std::string bytes(ABuffer.begin() + AOffset, ABuffer.begin() + AOffset + ALength);
    Current().received += bytes;
    if constexpr (std::is_base_of_v<TIdSSLIOHandlerSocketBase, Base>) {
      if (!this->PassThrough()) Current().receivedInTls += bytes;
    }
    return ALength;
  }
  bool TransportAvailable() override { return FTransport; }
  int TranslateTransportError(int) override {
    if (FLastError == 10058 || FLastError == 10053) return FLastError;
    throw EIdSocketError(FLastError, u"Socket Error # " + httpErrorText(FLastError));
  }
  [[noreturn]] void RaiseTransportError(int AError) override {
    throw EIdSocketError(AError, u"Socket Error # " + httpErrorText(AError));
  }

 private:
  static String httpErrorText(int AError) {
    const std::string text = std::to_string(AError);
    return String(text.begin(), text.end());
  }
  Conn& Last() {
    if (FConns.empty()) FConns.emplace_back();
    return FConns.back();
  }
  Conn& Current() { return FConns.at(static_cast<size_t>(FCurrent)); }
  int RequestsOnCurrent() {
    const std::string& received = Current().received;
    int count = 0;
    for (size_t pos = received.find("\r\n\r\n"); pos != std::string::npos;
         pos = received.find("\r\n\r\n", pos + 4)) {
      ++count;
    }
    return count;
  }
  bool HeadDue() {
    if (FCurrent < 0) return false;
    Conn& conn = Current();
    if (conn.next >= conn.events.size()) return false;
    return RequestsOnCurrent() >= conn.events[conn.next].afterRequests;
  }

  std::vector<Conn> FConns;
  int FOpens = 0;
  int FCurrent = -1;
  bool FTransport = false;
  int FLastError = 0;
};

using TScriptedIOHandler = TScriptedTransport<TIdIOHandler>;

// A TLS handler that does no TLS: it records whether each byte went out with
// PassThrough on or off, and every change of PassThrough.
class TFakeTLSIOHandler : public TScriptedTransport<TIdSSLIOHandlerSocketBase> {
 public:
  using TScriptedTransport<TIdSSLIOHandlerSocketBase>::TScriptedTransport;
  void SetPassThrough(bool AValue) override {
    PassThroughLog.push_back(AValue);
    TIdSSLIOHandlerSocketBase::SetPassThrough(AValue);
  }
  std::vector<bool> PassThroughLog;
};

class TReadyCompressor : public TIdZLibCompressorBase {
 public:
  using TIdZLibCompressorBase::TIdZLibCompressorBase;
  bool IsReady() override { return Ready; }
  // "Inflates" by copying the bytes in reverse, so a test can tell that the
  // body went through the decompressor.
  void DecompressDeflateStream(TStream& AIn, TStream& AOut) override { Reverse(AIn, AOut); }
  void DecompressGZipStream(TStream& AIn, TStream& AOut) override { Reverse(AIn, AOut); }
  bool Ready = true;

 private:
  static void Reverse(TStream& AIn, TStream& AOut) {
    std::string bytes(static_cast<size_t>(AIn.Size() - AIn.Position()), '\0');
    AIn.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    std::reverse(bytes.begin(), bytes.end());
    AOut.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  }
};

// A client over a scripted transport. The transport is declared first so
// that it outlives the client.
class HttpTest : public ::testing::Test {
 protected:
  HttpTest() { http->SetIOHandler(io.get()); }

  // Scripts one connection whose answers come one per request.
  void ServeConnection(std::initializer_list<std::string_view> AResponses) {
    io->NextConnection();
    int n = 1;
    for (auto response : AResponses) io->Send(response, n++);
  }
  static std::string Bytes(const TMemoryStream& AStream) {
    return std::string(AStream.Bytes().begin(), AStream.Bytes().end());
  }

  TComponentPtr<TScriptedIOHandler> io = MakeComponent<TScriptedIOHandler>();
  TComponentPtr<TIdHTTP> http = MakeComponent<TIdHTTP>();
};

}  // namespace wb::test
