// Replies of line-based text protocols ("250 OK", or "250-..." lines
// continued up to "250 ..."), as read by the connection's command helpers.
// The HTTP exchange does not use them; they exist so that a protocol built
// on the connection can send a command and check the numeric answer.
#pragma once

#include <memory>

#include "platform/ClassesStrings.h"
#include "platform/Types.h"

namespace wb {

class TIdReply;

// Makes an empty reply of one class.
using TIdReplyClass = std::unique_ptr<TIdReply> (*)();

class WIREBENCH_EXPORT TIdReply {
 public:
  TIdReply() = default;
  TIdReply(const TIdReply&) = delete;
  TIdReply& operator=(const TIdReply&) = delete;
  virtual ~TIdReply() = default;

  // The code as text ("250"), empty when the reply has none.
  const String& Code() const { return FCode; }
  void SetCode(const String& AValue) { FCode = AValue; }
  // The code as a number; 0 when there is none or it is not a number.
  int NumericCode() const;
  void SetNumericCode(int AValue);
  // The text lines without their codes.
  TStringList& Text() { return FText; }
  const TStringList& Text() const { return FText; }

  // Whether ALine is the last line of a reply.
  virtual bool IsEndMarker(const String& ALine) const = 0;
  // Takes code and text from the raw reply lines.
  virtual void SetFormattedReply(const TStrings& ALines) = 0;
  // Raises the error this reply stands for.
  [[noreturn]] virtual void RaiseReplyError() const = 0;

  virtual void Assign(const TIdReply& ASource);
  void Clear();

 protected:
  String FCode;
  TStringList FText;
};

// Three-digit codes; "ddd-" continues a reply, "ddd " or "ddd" ends it.
class WIREBENCH_EXPORT TIdReplyRFC : public TIdReply {
 public:
  static std::unique_ptr<TIdReply> Create();

  bool IsEndMarker(const String& ALine) const override;
  void SetFormattedReply(const TStrings& ALines) override;
  // EIdReplyRFCError with the code and the text lines.
  [[noreturn]] void RaiseReplyError() const override;
};

}  // namespace wb
