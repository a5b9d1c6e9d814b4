// Helpers shared by the files of the WinSock binding; not for other units.
#pragma once

#include <sys/socket.h>

#include "net/IdWinsock2.h"

namespace wb::winsock2_detail {

// Raises EIdWinsockStubError 10093 naming the entry when the library has
// not been started.
void RequireLoaded(const Char* AEntryName);

// Records AErr as the calling thread's last error and returns SOCKET_ERROR.
int Fail(int AErr);
// Records the current errno (translated) and returns SOCKET_ERROR.
int FailFromErrno();

// A WinSock address record to the system's; false (with the last error set)
// for an unknown family or a record too short for it.
bool ToNativeAddress(const TSockAddr* AAddr, int ALen, sockaddr_storage& VNative,
                     socklen_t& VNativeLen);
// The system's address to a WinSock record in a buffer of *ALen bytes;
// *ALen becomes the record's length. False (with the last error set) when
// the buffer is too small.
bool FromNativeAddress(const sockaddr_storage& ANative, socklen_t ANativeLen, TSockAddr* VAddr,
                       int* ALen);

}  // namespace wb::winsock2_detail
