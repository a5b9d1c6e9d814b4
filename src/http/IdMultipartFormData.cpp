#include "http/IdMultipartFormData.h"

#include <random>

#include "core/IdException.h"
#include "core/IdGlobal.h"
#include "http/Messages.h"

namespace wb {

namespace {

constexpr Char kBoundaryChars[] = u"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

bool IsBoundaryChar(Char c) {
  if ((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) {
    return true;
  }
  return String(u"'()+_,-./:=?").find(c) != String::npos;
}

String RandomBoundary() {
  std::random_device device;
  std::uniform_int_distribution<int> pick(0, 61);
  String boundary = u"WirebenchFormBoundary";
  for (int i = 0; i < 24; ++i) boundary += kBoundaryChars[pick(device)];
  return boundary;
}

}  // namespace

TIdMultiPartFormDataStream::TIdMultiPartFormDataStream()
    : TIdMultiPartFormDataStream(RandomBoundary()) {}

TIdMultiPartFormDataStream::TIdMultiPartFormDataStream(const String& ABoundary)
    : FBoundary(ABoundary) {
  if (FBoundary.empty() || FBoundary.size() > 70) {
    throw EIdException(RSInvalidMultipartBoundary);
  }
  for (Char c : FBoundary) {
    if (!IsBoundaryChar(c)) throw EIdException(RSInvalidMultipartBoundary);
  }
  Rebuild();
}

String TIdMultiPartFormDataStream::RequestContentType() const {
  return u"multipart/form-data; boundary=" + FBoundary;
}

void TIdMultiPartFormDataStream::AddFormField(const String& AFieldName, const String& AFieldValue) {
  for (Char c : AFieldName) {
    if (c == u'\r' || c == u'\n' || c == 0 || c == u'"') {
      throw EIdException(RSInvalidFormFieldName);
    }
  }
  FFields.emplace_back(AFieldName, AFieldValue);
  Rebuild();
}

void TIdMultiPartFormDataStream::Rebuild() {
  TEncoding* utf8 = StandardTextEncoding(tekUTF8);
  Clear();
  for (const auto& [name, value] : FFields) {
    WriteTextToStream(*this, u"--" + FBoundary + u"\r\n", utf8);
    WriteTextToStream(*this, u"Content-Disposition: form-data; name=\"" + name + u"\"\r\n", utf8);
    WriteTextToStream(*this, u"Content-Type: text/plain; charset=utf-8\r\n\r\n", utf8);
    WriteTextToStream(*this, value + u"\r\n", utf8);
  }
  WriteTextToStream(*this, u"--" + FBoundary + u"--\r\n", utf8);
  SetPosition(0);
}

}  // namespace wb
