// The fixed message texts of the HTTP layer, each defined once: RS<What>, a
// UTF-16 constant; a text with %d or %s is a format for FormatInvariant.
// (Each layer has a Messages.h of the same scheme; the connection texts the
// client raises too, "Not Connected" and "Read timed out.", are in
// net/Messages.h.)
#pragma once

#include "platform/Types.h"

namespace wb {

// The client's request cycle
inline constexpr Char RSUnknownProtocol[] = u"Unknown Protocol";
// The port goes in as text (%s), so a value that is not a number can be shown as written; the
// proxy port below goes in as a number (%d).
inline constexpr Char RSInvalidPort[] =
    u"Invalid port \"%s\" in the URL: a port is a number from 1 to 65535";
inline constexpr Char RSInvalidProxyPort[] =
    u"Invalid proxy port %d: a port is a number from 1 to 65535";
inline constexpr Char RSNoStatusLine[] = u"The server sent no status line";
// The NUL and bare-CR texts come in pairs: these two for the response head, and RSChunkLineHasNul
// and RSChunkLineHasBareCR for the framing lines of a chunked body.
inline constexpr Char RSHeadLineHasNul[] = u"The server sent a NUL byte in a response head line";
inline constexpr Char RSHeadLineHasBareCR[] =
    u"The server sent a CR that does not end a response head line";
inline constexpr Char RSIOHandlerPropInvalid[] = u"IOHandler value is not valid";
inline constexpr Char RSMethodRequiresHTTP11[] = u"Request method requires HTTP version 1.1";
inline constexpr Char RSInvalidHostName[] =
    u"The URL's host name contains characters that are not allowed";
inline constexpr Char RSInvalidMethodName[] =
    u"The request method contains characters that are not allowed";
inline constexpr Char RSProxyClosedWithoutAnswer[] =
    u"The proxy closed the connection without an answer";
inline constexpr Char RSChunkStarted[] = u"Chunk Started";

// Responses from the server
inline constexpr Char RSHeadTooManyLines[] = u"Response head has more than %d header lines";
// Its %d is a count of bytes, while RSHeadTooManyLines above takes a count of lines.
inline constexpr Char RSHeadTooLarge[] = u"Response head is larger than %d bytes";
inline constexpr Char RSChunkSizeOutOfRange[] = u"Chunk size out of range";
inline constexpr Char RSInvalidContentLength[] = u"Response has an invalid Content-Length";
// Takes two %d values in order: the bytes received, then the bytes the response announced.
inline constexpr Char RSBodyTruncated[] =
    u"Connection closed after %d of %d bytes of the response body";
// Takes one %d, the bytes received, since a chunked body announces no total in advance.
inline constexpr Char RSChunkedBodyTruncated[] =
    u"Connection closed after %d bytes of a chunked response body, before its last chunk";
inline constexpr Char RSHeadTruncated[] = u"Connection closed before the end of the response head";
inline constexpr Char RSChunkSizeInvalid[] = u"Chunk size line is not a hexadecimal number";
inline constexpr Char RSChunkDataNotTerminated[] = u"Chunk data is not followed by a line break";
inline constexpr Char RSChunkLineHasNul[] =
    u"The server sent a NUL byte in a line of a chunked body's framing";
inline constexpr Char RSChunkLineHasBareCR[] =
    u"The server sent a CR that does not end a line of a chunked body's framing";
// The %d is the limit on a single framing line, in bytes.
inline constexpr Char RSChunkLineTooLong[] =
    u"A line of a chunked body's framing is longer than %d bytes";
// The trailer limits mirror the head limits: one counts lines, the other bytes.
inline constexpr Char RSTrailerTooManyLines[] = u"Chunked body trailer has more than %d lines";
inline constexpr Char RSTrailerTooLarge[] = u"Chunked body trailer is larger than %d bytes";

// Limits over a whole call
inline constexpr Char RSCallTimeLimit[] = u"The call did not end within its time limit of %d ms";
// Takes two %d values: the speed in bytes per second, then how long in milliseconds it lasted.
inline constexpr Char RSLowSpeedLimit[] =
    u"The transfer was slower than %d bytes per second for %d ms";

// Header records
inline constexpr Char RSHeaderNot8Bit[] =
    u"Header \"%s\" contains a character above U+00FF and cannot be sent";
// RSHeaderNot8Bit covers characters that do not fit one byte; this text covers characters that
// would end or cut a header line, and %s names the header.
inline constexpr Char RSHeaderHasLineBreak[] =
    u"Header \"%s\" contains a CR, LF or NUL character and cannot be sent";
inline constexpr Char RSRangeIndexOutOfBounds[] = u"Range index out of bounds";

// URIs
inline constexpr Char RSURIProtocolFieldEmpty[] = u"Protocol field is empty";
inline constexpr Char RSURIHostFieldEmpty[] = u"Host field is empty";

// Cookies
inline constexpr Char RSCookiePortIndexOutOfRange[] = u"Index out of range.";
// Takes two %s values: the file name, then the text of the error; RSCookieJarCannotWrite follows
// the same order.
inline constexpr Char RSCookieJarCannotRead[] = u"Cannot read the cookie file %s: %s";
// The %s is the file name; the text ties binary content to a NUL byte.
inline constexpr Char RSCookieJarBinary[] =
    u"%s is not a cookie file: it holds binary data (a NUL byte)";
// Takes the file name, then a limit in MiB, unlike the byte limits of the response texts.
inline constexpr Char RSCookieJarTooLarge[] = u"%s is not a cookie file: it is larger than %d MiB";
inline constexpr Char RSCookieJarCannotWrite[] = u"Cannot write the cookie file %s: %s";

// Dates
inline constexpr Char RSTimeZoneInfoFailed[] =
    u"Failed attempting to retrieve time zone information.";

// Multipart form data
inline constexpr Char RSInvalidMultipartBoundary[] = u"Invalid multipart boundary";
inline constexpr Char RSInvalidFormFieldName[] = u"Invalid form field name";

// Digest authentication
inline constexpr Char RSDigestHashUnavailable[] =
    u"Digest authentication: the hash function is not available";
inline constexpr Char RSDigestNoRandom[] =
    u"Digest authentication: no random bytes for the client nonce";

}  // namespace wb
