/*
 * Stores the message and its UTF-8 form once, for what() to return.
 */
#include "platform/SysUtils.h"

#include <utility>

namespace wb {

Exception::Exception(String message) : FMessage(std::move(message)), FUtf8(ToUtf8(FMessage)) {}

}  // namespace wb
