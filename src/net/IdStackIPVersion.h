// The IP version a socket, an address or a lookup is for.
#pragma once

namespace wb {

enum TIdIPVersion { Id_IPv4, Id_IPv6 };

}  // namespace wb
