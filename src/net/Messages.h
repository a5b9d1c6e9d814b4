// The fixed message texts of the connection and socket layer, each defined
// once: RS<What>, a UTF-16 constant; a text with %d or %s is a format for
// FormatInvariant. (Each layer has a Messages.h of the same scheme.)
#pragma once

#include "platform/Types.h"

namespace wb {

// Connection state (also the status texts of the component events)
inline constexpr Char RSStatusResolving[] = u"Resolving hostname %s.";
// Being inline constexpr, each array is one object shared by every unit that includes the header,
// sized by its literal including the terminating zero. This text takes a single %s, like
// RSStatusResolving above.
inline constexpr Char RSStatusConnecting[] = u"Connecting to %s.";
inline constexpr Char RSStatusConnected[] = u"Connected.";
inline constexpr Char RSStatusDisconnecting[] = u"Disconnecting.";
inline constexpr Char RSDisconnected[] = u"Disconnected.";
inline constexpr Char RSNotConnected[] = u"Not Connected";
inline constexpr Char RSAlreadyConnected[] = u"Already connected.";
inline constexpr Char RSConnectionClosedGracefully[] = u"Connection Closed Gracefully.";
inline constexpr Char RSConnectTimeout[] = u"Connect timed out.";
inline constexpr Char RSReadTimeout[] = u"Read timed out.";

// I/O handler and TCP connection
inline constexpr Char RSNoIOHandlerOfType[] = u"No IOHandler of type %s is installed.";
inline constexpr Char RSCannotChangeConnectedIOHandler[] = u"Cannot change a connected IOHandler.";
inline constexpr Char RSDifferentIntercept[] =
    u"The IOHandler already has a different Intercept assigned";
inline constexpr Char RSRequiresLargeStream[] =
    u"Set LargeStream to True to send streams greater than 2GB";
inline constexpr Char RSStreamDataTooLarge[] = u"Data is too large for stream";
inline constexpr Char RSNoDataToRead[] = u"No data to read.";
inline constexpr Char RSInvalidRecvBufferSize[] = u"Receive buffer size must be at least 1.";
// The %d receives the rejected count, so a count of -1 reads Invalid byte count -1.
inline constexpr Char RSInvalidByteCount[] = u"Invalid byte count %d.";
inline constexpr Char RSMaxLineLengthExceeded[] = u"Max line length exceeded.";
inline constexpr Char RSReadLnWaitMaxAttemptsExceeded[] = u"Max line read attempts exceeded.";
inline constexpr Char RSMaxCaptureLineExceeded[] = u"Maximum number of line allowed exceeded";
inline constexpr Char RSObjectTypeNotSupported[] = u"Object type not supported.";
// The file name fills %s between escaped double quotes, so a.txt gives File "a.txt" not found.
inline constexpr Char RSFileNotFound[] = u"File \"%s\" not found";

// SOCKS
inline constexpr Char RSSocksVersionUnsupported[] =
    u"Only SOCKS version 5 is supported: set the SOCKS version to 5";
inline constexpr Char RSSocksBadReply[] = u"SOCKS5 proxy sent an invalid reply";
inline constexpr Char RSSocksClosed[] = u"SOCKS5 proxy closed the connection during the handshake";
inline constexpr Char RSSocksNoAcceptableMethod[] =
    u"SOCKS5 proxy accepts none of the offered authentication methods";
inline constexpr Char RSSocksAuthFailed[] = u"SOCKS5 proxy refused the user name or password";
// The 1 to 255 range matches the one-byte length fields of the SOCKS5 user name and password
// exchange.
inline constexpr Char RSSocksCredentialsLength[] =
    u"SOCKS5 user name and password must each have 1 to 255 bytes";
// SOCKS5 carries a domain name behind a one-byte length, hence the 255-byte limit.
inline constexpr Char RSSocksHostTooLong[] =
    u"SOCKS5 destination host name has more than 255 bytes";
// The %s takes a reason text. Filled with RSSocksUnknownReply formatted for code 9, it would read
// SOCKS5 proxy refused the connection: unknown reply code 9.
inline constexpr Char RSSocksRefused[] = u"SOCKS5 proxy refused the connection: %s";
inline constexpr Char RSSocksUnknownReply[] = u"unknown reply code %d";

// TLS; %s is the host, then the reason
inline constexpr Char RSTLSInvalidHostName[] =
    u"Cannot verify the TLS peer %s: not a valid host name";
inline constexpr Char RSTLSCertificateRefused[] = u"The TLS certificate of %s was refused: %s";
inline constexpr Char RSTLSHandshakeFailed[] = u"TLS handshake with %s failed: %s";
// This is a lowercase reason without a stop, shaped for the second %s of RSTLSHandshakeFailed: for
// a host h it would read TLS handshake with h failed: the connection was reset.
inline constexpr Char RSTLSHandshakeReset[] = u"the connection was reset";
inline constexpr Char RSTLSHandshakeClosed[] =
    u"the server closed the connection during the handshake";
// Takes only the host; the reason is fixed in the text itself.
inline constexpr Char RSTLSTruncated[] =
    u"The TLS connection to %s was closed without close_notify: the response may be truncated";
inline constexpr Char RSTLSDataError[] = u"TLS error on the connection to %s: %s";
inline constexpr Char RSTLSCannotCreateLink[] = u"Could not create the TLS socket link";
inline constexpr Char RSTLSCannotCreateContext[] = u"Could not create a TLS context";
inline constexpr Char RSTLSMinVersionUnsupported[] = u"The minimum TLS version is not supported";
inline constexpr Char RSTLSCannotCreateConnection[] = u"Could not create a TLS connection";
// What could not be loaded (%s) from which file (%s), and then the reason
inline constexpr Char RSTLSCannotLoad[] = u"Could not load %s \"%s\"";
inline constexpr Char RSTLSTrustStore[] = u"the system's trust store";
inline constexpr Char RSTLSCAFile[] = u"the CA file";
inline constexpr Char RSTLSCAFolder[] = u"the CA folder";
inline constexpr Char RSTLSClientCertificate[] = u"the client certificate";
inline constexpr Char RSTLSClientKey[] = u"the client key";
inline constexpr Char RSTLSClientKeyMatching[] = u"the client key matching";
// Why a certificate was not verified
inline constexpr Char RSTLSCertExpired[] = u"the certificate has expired";
inline constexpr Char RSTLSCertNotYetValid[] = u"the certificate is not yet valid";
inline constexpr Char RSTLSCertUnknownIssuer[] =
    u"the certificate was issued by an unknown authority";
inline constexpr Char RSTLSCertSelfSigned[] = u"the certificate is self-signed and not trusted";
inline constexpr Char RSTLSCertHostMismatch[] = u"the certificate does not match the host name";
inline constexpr Char RSTLSCertAddressMismatch[] = u"the certificate does not match the IP address";
inline constexpr Char RSTLSCertRevoked[] = u"the certificate has been revoked";
// The verification shown for a connection
inline constexpr Char RSTLSVerified[] = u"ok";
inline constexpr Char RSTLSNotCheckedWouldPass[] = u"not checked (would have passed)";
// Takes one %s, shown inside the parentheses.
inline constexpr Char RSTLSNotChecked[] = u"not checked (%s)";

// Byte buffer
inline constexpr Char RSTooMuchDataInBuffer[] = u"Too much data in buffer.";
// Takes two %d shown with a slash between them, so 3 and 8 give (3/8).
inline constexpr Char RSNotEnoughDataInBuffer[] = u"Not enough data in buffer. (%d/%d)";
inline constexpr Char RSBufferMissingTerminator[] = u"Buffer terminator must be specified.";
inline constexpr Char RSBufferInvalidStartPos[] = u"Buffer start position is invalid.";
inline constexpr Char RSNoBytesInBuffer[] = u"No bytes in buffer.";
inline constexpr Char RSIndexOutOfBounds[] = u"Index out of bounds.";
inline constexpr Char RSCapacityTooSmall[] = u"Capacity cannot be smaller than Size";

// Socket handle
inline constexpr Char RSCouldNotBindSocket[] =
    u"Could not bind socket. Address and port are already in use.";
// Both port-range texts take two %d shown with a dash between them, so 1000 and 2000 give (1000 -
// 2000).
inline constexpr Char RSInvalidPortRange[] = u"Invalid Port Range (%d - %d)";
inline constexpr Char RSCanNotBindPortInRange[] = u"Can not bind in port range (%d - %d)";
inline constexpr Char RSCannotSetIPVersionWhenConnected[] =
    u"Cannot change IPVersion when connected";

// Content decoders (gzip, deflate, br, zstd); %s is the coding's name
inline constexpr Char RSDecoderUnknownCoding[] = u"Unknown content coding";
inline constexpr Char RSDecoderStopped[] = u"The decoder stopped at an earlier error";
inline constexpr Char RSDecoderWriteAfterEnd[] = u"Compressed data written after its end";
inline constexpr Char RSDecoderCutShort[] = u"The %s data ends before the end of its stream";
// The coding name comes before the %d limit, so gzip and 1048576 give The decoded gzip body
// exceeds the limit of 1048576 bytes.
inline constexpr Char RSDecoderOverLimit[] = u"The decoded %s body exceeds the limit of %d bytes";
// The second %s is a detail; lowercase texts such as RSDecoderNeedsDictionary have that shape.
inline constexpr Char RSDecoderCorrupt[] = u"Corrupt %s data: %s";
inline constexpr Char RSDecoderTrailingData[] = u"Unexpected data after the end of the %s stream";
inline constexpr Char RSDecoderOutOfMemory[] = u"Out of memory while decoding %s data";
inline constexpr Char RSDecoderNeedsDictionary[] = u"the stream needs a preset dictionary";
inline constexpr Char RSDecoderAfterGzipMember[] =
    u"Unexpected data after the end of a gzip member";

// Socket stack and WinSock binding
inline constexpr Char RSSocketError[] = u"Socket Error # %d\r\n%s";
// Has the same shape as RSSocketError: a code, then a text on the next line.
inline constexpr Char RSSystemErrorCode[] = u"System Error.  Code: %d.\r\n%s";
inline constexpr Char RSStackAlreadyCreated[] = u"Stack already created.";
inline constexpr Char RSStackClassUndefined[] = u"Stack Class is undefined.";
inline constexpr Char RSIPVersionUnsupported[] =
    u"The requested IPVersion / Address family is not supported.";
inline constexpr Char RSIPv6Unavailable[] = u"IPv6 unavailable";
inline constexpr Char RSInvalidIPv4Part[] = u"'%s' is not a valid IPv4 address part";
inline constexpr Char RSPackageSizeTooBig[] = u"Package Size Too Big.";
inline constexpr Char RSNotAllBytesSent[] = u"Not all bytes sent.";
inline constexpr Char RSSetSizeExceeded[] = u"Set Size Exceeded.";
// The %s says what could not be loaded.
inline constexpr Char RSWinsockLoadError[] = u"Error on loading Winsock2 library (%s)";
// The %s is the name of the function that was called.
inline constexpr Char RSWinsockCallError[] = u"Error on call to Winsock2 library function %s";

}  // namespace wb
