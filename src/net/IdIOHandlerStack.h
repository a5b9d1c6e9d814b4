// The default I/O handler: a TCP socket that resolves its host through the
// socket stack and connects, directly or with a connect time-out.
#pragma once

#include <chrono>

#include "net/IdIOHandlerSocket.h"

namespace wb {

// The slice in which a timed connect waits before it checks the clock again.
inline constexpr int IdConnectWaitSlice = 125;

class WIREBENCH_EXPORT TIdIOHandlerStack : public TIdIOHandlerSocket {
 public:
  static const TIdIOHandlerClassInfo ClassInfo;

  using TIdIOHandlerSocket::TIdIOHandlerSocket;

  bool Connected() override;
  void CheckForDisconnect(bool ARaiseExceptionIfDisconnected = true,
                          bool AIgnoreBuffer = false) override;
  bool Readable(int AMSec = IdTimeoutDefault) override;
  bool Writable(int AMSec) override;

 protected:
  void ConnectPeer() override;
  int ReadFromTransport(TIdBytes& VBuffer) override;
  // A blocking receive under the socket's own time-out: the wait and the
  // read in one system call.
  TReceiveWait ReceiveWithin(int AMSec, TIdBytes& VBuffer, int& VCount) override;
  int WriteToTransport(const TIdBytes& ABuffer, int AOffset, int ALength) override;

 private:
  // The address to connect to: AHost itself when it is an address of
  // AIPVersion, else its resolution (reported as hsResolving).
  String ResolveTarget(const String& AHost, TIdIPVersion AIPVersion);
  // Connects with a time-out in ms (-1: none); on time-out the handler is
  // closed and EIdConnectTimeout raised.
  void DoConnectTimeout(int ATimeout);

  // Waits up to AMSec ms (negative: no limit) for something to read.
  bool PollReadable(int AMSec);

  // The connected socket reports what it still holds with each receive
  // (so ReceiveWithin can tell a queue it emptied), and the receive
  // time-out set on it in ms (0: none, the socket's default).
  bool FQueueHinted = false;
  int FReceiveLimit = 0;
};

}  // namespace wb
