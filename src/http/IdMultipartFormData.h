// A multipart/form-data request body: text fields, each a part with its
// own headers, between boundary lines. The stream always holds the complete
// body (closing boundary included), so it can be sent as it stands at any
// time.
#pragma once

#include <utility>
#include <vector>

#include "platform/Classes.h"
#include "platform/Types.h"

namespace wb {

class WIREBENCH_EXPORT TIdMultiPartFormDataStream : public TMemoryStream {
 public:
  // A boundary made of random letters and digits.
  TIdMultiPartFormDataStream();
  // A boundary of the caller's choosing (1 to 70 characters of letters,
  // digits, "'()+_,-./:=?"; anything else raises EIdException).
  explicit TIdMultiPartFormDataStream(const String& ABoundary);

  const String& Boundary() const { return FBoundary; }
  // The "Content-Type" value a request carrying this body must announce.
  String RequestContentType() const;

  // Appends a text field sent as UTF-8. A name holding CR, LF, NUL or a
  // double quote is refused with EIdException, since it would break the
  // part's header.
  void AddFormField(const String& AFieldName, const String& AFieldValue);

 private:
  void Rebuild();

  String FBoundary;
  std::vector<std::pair<String, String>> FFields;
};

}  // namespace wb
