// The IP version a socket, an address or a lookup is for.
#pragma once

namespace wb {

// A fixed underlying type: a version read from outside may hold any value
// and must reach the "unsupported" checks rather than be undefined.
enum TIdIPVersion : int { Id_IPv4, Id_IPv6 };

}  // namespace wb
