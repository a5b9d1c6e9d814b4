// The looks an I/O handler answers without waiting, for tests that check
// each one asks the socket itself: a byte or a close that arrives a moment
// after a quiet look must be seen by the next look, however soon it comes.
#pragma once

#include <functional>
#include <vector>

#include "net/IdIOHandlerSocket.h"
#include "support/Loopback.h"

namespace wb::test {

struct ZeroTimeLook {
  const char* Name;
  // Whether the look found bytes: in the socket for Readable(0), in the
  // input buffer the others fill.
  std::function<bool(TIdIOHandler&)> Found;
};

inline std::vector<ZeroTimeLook> ZeroTimeLooks() {
  return {
      {"Readable(0)", [](TIdIOHandler& AIO) { return AIO.Readable(0); }},
      {"CheckForDataOnSource(0)",
       [](TIdIOHandler& AIO) {
         AIO.CheckForDataOnSource(0);
         return !AIO.InputBufferIsEmpty();
       }},
      {"Connected()",
       [](TIdIOHandler& AIO) { return AIO.Connected() && !AIO.InputBufferIsEmpty(); }},
  };
}

// Waits, without reading, until the handler's socket has something for it.
inline bool SocketHasInput(const TIdIOHandlerSocket& AIO, int ATimeoutMs = 2000) {
  return AIO.Binding() != nullptr && WaitReadable(AIO.Binding()->Handle(), ATimeoutMs);
}

}  // namespace wb::test
