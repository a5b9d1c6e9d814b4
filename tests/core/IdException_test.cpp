/*
 * Pins the exception hierarchy at compile time, so a handler for a base class keeps catching the
 * classes below it. At run time it checks that Toss raises the exact class it is called on. It
 * also checks that what() is the UTF-8 form of the UTF-16 message, and that socket and reply
 * errors keep their number, code and body. Each run-time test catches through a base class and
 * inspects the dynamic type with typeid or dynamic_cast.
 */
#include "core/IdException.h"

#include <gtest/gtest.h>

#include <type_traits>

#include "core/IdExceptionCore.h"

namespace wb {
namespace {

// The family tree callers rely on when they catch by class.
static_assert(std::is_base_of_v<Exception, EIdException>);
// Catching EIdSilentException therefore also catches a graceful close.
static_assert(std::is_base_of_v<EIdSilentException, EIdConnClosedGracefully>);
static_assert(std::is_base_of_v<EIdSocketError, EIdNotASocket>);
static_assert(std::is_base_of_v<EIdStackError, EIdStackInitializationFailed>);
static_assert(std::is_base_of_v<EIdStackError, EIdStackSetSizeExceeded>);
static_assert(std::is_base_of_v<EIdStackError, EIdIPVersionUnsupported>);
static_assert(std::is_base_of_v<EIdSocketHandleError, EIdCouldNotBindSocket>);
static_assert(std::is_base_of_v<EIdSocketHandleError, EIdCanNotBindPortInRange>);
static_assert(std::is_base_of_v<EIdSocketHandleError, EIdInvalidPortRange>);
static_assert(std::is_base_of_v<EIdSocketHandleError, EIdCannotSetIPVersionWhenConnected>);
static_assert(std::is_base_of_v<EIdSocketHandleError, EIdPackageSizeTooBig>);
static_assert(std::is_base_of_v<EIdSocketHandleError, EIdNotAllBytesSent>);
static_assert(std::is_base_of_v<EIdIOHandler, EIdIOHandlerRequiresLargeStream>);
static_assert(std::is_base_of_v<EIdIOHandler, EIdIOHandlerStreamDataTooLarge>);
static_assert(std::is_base_of_v<EIdTCPConnectionError, EIdIOHandlerPropInvalid>);
static_assert(std::is_base_of_v<EIdTCPConnectionError, EIdObjectTypeNotSupported>);
static_assert(std::is_base_of_v<EIdTCPConnectionError, EIdNoDataToRead>);
static_assert(std::is_base_of_v<EIdTCPConnectionError, EIdFileNotFound>);
static_assert(std::is_base_of_v<EIdReplyError, EIdReplyRFCError>);
static_assert(std::is_base_of_v<EIdReplyRFCError, EIdHTTPProtocolException>);
static_assert(std::is_base_of_v<EIdSocksError, EIdSocksServerTTLExpiredError>);
// Siblings that must not catch each other.
static_assert(!std::is_base_of_v<EIdSilentException, EIdReadTimeout>);
static_assert(!std::is_base_of_v<EIdSocketError, EIdConnectTimeout>);
static_assert(!std::is_base_of_v<EIdClosedSocket, EIdConnClosedGracefully>);

// Toss must raise the class it is called on, not the base.
template <typename E>
class TossTest : public ::testing::Test {};

using TossClasses =
    ::testing::Types<EIdException, EIdConnClosedGracefully, EIdSocketError, EIdNotASocket,
                     EIdReadTimeout, EIdNotConnected, EIdInvalidPortRange, EIdURIException,
                     EIdReplyRFCError, EIdHTTPProtocolException, EIdSocksAuthError>;
// Each class in TossClasses gets its own run of the typed test below.
TYPED_TEST_SUITE(TossTest, TossClasses);

TYPED_TEST(TossTest, RaisesItsOwnClassWithTheMessage) {
  try {
    TypeParam::Toss(u"Read timed out.");
    // Reached only if Toss returns instead of raising.
    ADD_FAILURE() << "Toss returned";
  } catch (const EIdException& e) {
    // typeid on the caught reference yields the dynamic type, so a Toss that raised a base class
    // would fail here.
    EXPECT_EQ(typeid(e), typeid(TypeParam));
    EXPECT_EQ(e.Message(), u"Read timed out.");
    EXPECT_STREQ(e.what(), "Read timed out.");
  }
}

TEST(EIdException, CaughtByItsBases) {
  EXPECT_THROW(EIdConnClosedGracefully::Toss(u"Connection Closed Gracefully."), EIdSilentException);
  EXPECT_THROW(EIdNotASocket::Toss(u"x"), EIdSocketError);
  EXPECT_THROW(EIdHTTPProtocolException::Toss(u"x"), EIdReplyError);
  EXPECT_THROW(EIdTooMuchDataInBuffer::Toss(u"x"), Exception);
  // The chain reaches std::exception, so plain standard handlers catch these too.
  EXPECT_THROW(EIdInvalidAlgorithm::Toss(u"x"), std::exception);
}

TEST(EIdException, WhatIsUtf8AndDefaultMessageEmpty) {
  const EIdException e(u"\u00E9t\u00E9 \u20AC");
  EXPECT_STREQ(e.what(), "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC");
  // Default construction leaves the message empty.
  EXPECT_EQ(EIdHostRequired().Message(), u"");
  EXPECT_EQ(EIdPortRequired().Message(), u"");
}

TEST(EIdSocketError, CreateErrorKeepsTheNumber) {
  const EIdSocketError e = EIdSocketError::CreateError(10054, u"Socket Error # 10054\r\nreset");
  EXPECT_EQ(e.LastError(), 10054);
  EXPECT_EQ(e.Message(), u"Socket Error # 10054\r\nreset");
  // Built from a message alone, the error number is 0.
  EXPECT_EQ(EIdSocketError(u"plain").LastError(), 0);

  try {
    // CreateError called through a subclass builds that subclass, number included.
    throw EIdNotASocket::CreateError(10038, u"not a socket");
  } catch (const EIdSocketError& caught) {
    EXPECT_EQ(typeid(caught), typeid(EIdNotASocket));
    EXPECT_EQ(caught.LastError(), 10038);
  }
}

TEST(EIdHTTPProtocolException, CarriesCodeTextAndBody) {
  try {
    throw EIdHTTPProtocolException::CreateError(404, u"HTTP/1.1 404 Not Found", u"<h1>gone</h1>");
  } catch (const EIdReplyRFCError& caught) {
    EXPECT_EQ(caught.ErrorCode(), 404);
    EXPECT_EQ(caught.Message(), u"HTTP/1.1 404 Not Found");
    // The body is reachable only through the HTTP subclass, so the caught base is downcast.
    const auto* http = dynamic_cast<const EIdHTTPProtocolException*>(&caught);
    ASSERT_NE(http, nullptr);
    EXPECT_EQ(http->ErrorMessage(), u"<h1>gone</h1>");
  }
  // A plain reply error carries the code and message without a body.
  const EIdReplyRFCError reply = EIdReplyRFCError::CreateError(550, u"denied");
  EXPECT_EQ(reply.ErrorCode(), 550);
  EXPECT_EQ(reply.Message(), u"denied");
}

}  // namespace
}  // namespace wb
