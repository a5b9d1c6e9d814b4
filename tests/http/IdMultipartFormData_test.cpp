// The multipart form stream: the body it reads out, its boundary against the
// parts' bytes, and files read only while the body is read.
#include "http/IdMultipartFormData.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "core/IdException.h"

namespace wb::test {
namespace {

// A file in a fresh folder, removed with it.
class TempFile {
 public:
  explicit TempFile(const std::string& AContent, const std::string& AName = "part.bin") {
    char dir[] = "/tmp/wb_multipart_XXXXXX";
    FDir = ::mkdtemp(dir) ? dir : "";
    FPath = FDir + "/" + AName;
    std::ofstream(FPath, std::ios::binary) << AContent;
  }
  ~TempFile() {
    ::unlink(FPath.c_str());
    ::rmdir(FDir.c_str());
  }
  const std::string& Path() const { return FPath; }

 private:
  std::string FDir;
  std::string FPath;
};

// The whole body, read ASize bytes at a time from the start.
std::string ReadAll(TIdMultiPartFormDataStream& AForm, int64_t ASize) {
  AForm.SetPosition(0);
  std::string body;
  std::string piece(static_cast<size_t>(ASize), '\0');
  for (int64_t n; (n = AForm.Read(piece.data(), ASize)) > 0;) {
    body.append(piece.data(), static_cast<size_t>(n));
  }
  return body;
}

TEST(MultipartFormData, FieldsAndFilesMakeTheBodyWhateverTheReadSize) {
  const TempFile photo(std::string("\xFF\xD8 jpeg\0bytes", 13), "photo.JPG");
  TIdMultiPartFormDataStream form(u"XyZ");
  form.AddFormField(u"note", u"a b&c \u00E9");
  form.AddFile(u"f\"q", FromUtf8(photo.Path()));
  form.AddFile(u"g", FromUtf8(photo.Path()), u"application/x-raw", u"other.bin");
  form.AddFormFieldFromFile(u"h", FromUtf8(photo.Path()));
  const std::string expected =
      "--XyZ\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\na b&c \xC3\xA9\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"f%22q\"; filename=\"photo.JPG\"\r\n"
      "Content-Type: image/jpeg\r\n\r\n" +
      std::string("\xFF\xD8 jpeg\0bytes", 13) +
      "\r\n--XyZ\r\nContent-Disposition: form-data; name=\"g\"; filename=\"other.bin\"\r\n"
      "Content-Type: application/x-raw\r\n\r\n" +
      std::string("\xFF\xD8 jpeg\0bytes", 13) +
      "\r\n--XyZ\r\nContent-Disposition: form-data; name=\"h\"\r\n\r\n" +
      std::string("\xFF\xD8 jpeg\0bytes", 13) + "\r\n--XyZ--\r\n";
  EXPECT_EQ(form.Size(), static_cast<int64_t>(expected.size()));
  for (const int64_t size : {1, 7, 64, 100000}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(ReadAll(form, size), expected);
  }
  EXPECT_EQ(form.RequestContentType(), u"multipart/form-data; boundary=XyZ");
  EXPECT_THROW(form.Write("x", 1), EStreamError);
}

// A random boundary found in a part is replaced; one the caller chose is
// refused, and the form stays as it was.
TEST(MultipartFormData, ABoundaryFoundInAPartIsNeverUsed) {
  TIdMultiPartFormDataStream random;
  const std::string first = ToUtf8(random.Boundary());
  // The boundary inside a file, across the scan's 64 KiB pieces.
  const TempFile file(std::string(64 * 1024 - 10, 'x') + first + "tail");
  random.AddFile(u"f", FromUtf8(file.Path()));
  const std::string second = ToUtf8(random.Boundary());
  EXPECT_NE(second, first);
  EXPECT_EQ(random.RequestContentType(), FromUtf8("multipart/form-data; boundary=" + second));
  const std::string body = ReadAll(random, 4096);
  EXPECT_TRUE(body.starts_with("--" + second + "\r\n"));
  EXPECT_TRUE(body.ends_with("\r\n--" + second + "--\r\n"));
  // The new boundary stands only on its two lines; the old one is content.
  EXPECT_EQ(body.find(second, second.size() + 2), body.rfind(second));
  EXPECT_NE(body.find(first), std::string::npos);

  TIdMultiPartFormDataStream fixed(u"XyZ");
  fixed.AddFormField(u"a", u"1");
  const int64_t size = fixed.Size();
  EXPECT_THROW(fixed.AddFormField(u"b", u"has XyZ in it"), EIdException);
  EXPECT_EQ(fixed.Size(), size);
  EXPECT_THROW(fixed.AddFormField(u"bad\r\nname", u"v"), EIdException);
  EXPECT_THROW(fixed.AddFile(u"f", u"/no/such/file"), EFOpenError);
}

TEST(MultipartFormData, TypesFromTheExtension) {
  EXPECT_EQ(TIdMultiPartFormDataStream::ContentTypeForFileName(u"/a/b.Png"), u"image/png");
  EXPECT_EQ(TIdMultiPartFormDataStream::ContentTypeForFileName(u"x.tar.gz"), u"application/gzip");
  EXPECT_EQ(TIdMultiPartFormDataStream::ContentTypeForFileName(u"README"),
            u"application/octet-stream");
  EXPECT_EQ(TIdMultiPartFormDataStream::ContentTypeForFileName(u"dir.d/file"),
            u"application/octet-stream");
}

}  // namespace
}  // namespace wb::test
