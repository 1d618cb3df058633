#include "log/SecretMasker.h"

#include <string>

#include <gtest/gtest.h>

namespace bv_transfers {
namespace {

struct MaskCase {
  const char* in;
  const char* out;
};

// Every secret in these inputs contains "SECRET", so a leak is easy to spot.
const MaskCase kCases[] = {
    // Query values of absolute and path-only URLs; names kept.
    {"https://h.test/a/b?token=SECRET1&X-Amz-Signature=SECRET2#frag",
     "https://h.test/a/b?token=***&X-Amz-Signature=***#frag"},
    {"Sending REST API request. Server path: /api/v2/bucket/f/download?action=SECRETa&token=SECRETb; request body: {}",
     "Sending REST API request. Server path: /api/v2/bucket/f/download?action=***&token=***; "
     "request body: {}"},  // ';' separates, white space ends
    {"GET /up?partNumber=SECRET1&uploadId=SECRET2 HTTP/1.1\r\nHost: h.test\r\n\r\n",
     "GET /up?partNumber=***&uploadId=*** HTTP/1.1\r\nHost: h.test\r\n\r\n"},
    {"?a=&b=SECRET&flag", "?a=&b=***&flag"},
    {"/p?x=SECRET=more&&y=SECRET", "/p?x=***&&y=***"},
    {"two https://a.test/?k=SECRET and https://b.test/?k=SECRET.",
     "two https://a.test/?k=*** and https://b.test/?k=***"},
    {"{\"url\":\"https://s.test/p?sig=SECRET&exp=SECRET9\",\"size\":3}",
     "{\"url\":\"https://s.test/p?sig=***&exp=***\",\"size\":3}"},
    // A query with no '=' is a credential as a whole; ';' separates too.
    {"https://h.test/x?SECRET", "https://h.test/x?***"},
    {"/p?SECRET#frag and more", "/p?***#frag and more"},
    {"https://h.test/x?a=1;x=SECRET&y=SECRET", "https://h.test/x?a=***;x=***&y=***"},
    {"/p?a=;b=SECRET", "/p?a=;b=***"},
    // URLs in JSON escaped into a string: the escaped quote that ends the
    // string ends the query and keeps its backslashes; one inside a value
    // hides nothing after it.
    {R"("{\"u\":\"https://h.test/p?sig=SECRET\",\"n\":1}")",
     R"("{\"u\":\"https://h.test/p?sig=***\",\"n\":1}")"},
    {R"("{\"u\":\"https://h.test/p?SECRET\"}")", R"("{\"u\":\"https://h.test/p?***\"}")"},
    {R"("{\"a\":\"{\\\"u\\\":\\\"https://h.test/p?k=SECRET\\\"}\"}")",
     R"("{\"a\":\"{\\\"u\\\":\\\"https://h.test/p?k=***\\\"}\"}")"},
    {R"({"u":"https://h.test/p?a=SE\"CRET&b=SECRET\"","n":2})",
     R"({"u":"https://h.test/p?a=***\"&b=***\"","n":2})"},
    {R"({"u":"https://h.test/p?a=1\"&token=SECRET"})",
     R"({"u":"https://h.test/p?a=***\"&token=***"})"},
    {R"({"u":"https://h.test/p?a=SE\\CRET","v":"https://h.test/q?b=SECRET\\"})",
     R"({"u":"https://h.test/p?a=***","v":"https://h.test/q?b=***\\"})"},
    // User information.
    {"proxy http://user:SECRET@proxy.test:3128/ used", "proxy http://***@proxy.test:3128/ used"},
    {"ftp://SECRET@h.test", "ftp://***@h.test"},
    {"https://h.test/path@not-userinfo", "https://h.test/path@not-userinfo"},
    // Headers in any case, wherever they stand.
    {"Authorization: Bearer SECRET\r\nAccept: */*\r\n", "Authorization: ***\r\nAccept: */*\r\n"},
    {"proxy-authorization:Basic SECRET\n", "proxy-authorization:***\n"},
    {"Cookie: a=SECRET; b=SECRET\r\nSet-Cookie: s=SECRET; Path=/\r\n",
     "Cookie: ***\r\nSet-Cookie: ***\r\n"},
    {"REST request.x-bv-auth-token: SECRET", "REST request.x-bv-auth-token: ***"},
    {"X-BV-AUTH-TOKEN : SECRET", "X-BV-AUTH-TOKEN : ***"},
    {"[CURL] Type: 2. Msg: Proxy-Authorization: Basic SECRET\r\n",
     "[CURL] Type: 2. Msg: Proxy-Authorization: ***\r\n"},
    // JSON values.
    {"{\"token\":\"SECRET\",\"bucketId\":\"b1\"}", "{\"token\":\"***\",\"bucketId\":\"b1\"}"},
    {"{ \"password\" : \"SE\\\"CRET\" }", "{ \"password\" : \"***\" }"},
    {"{\"password\":null,\"token\":12345SECRET}", "{\"password\":null,\"token\":***}"},
    {"{\"headers\":{\"Authorization\":\"SECRET\"}}", "{\"headers\":{\"Authorization\":\"***\"}}"},
    {"{\"tokenExpires\":\"2030-01-01\",\"name\":\"token\"}",
     "{\"tokenExpires\":\"2030-01-01\",\"name\":\"token\"}"},
    // Quoted, and JSON escaped into a string.
    {R"(["Authorization: Bearer SECRET"])", R"(["Authorization: ***"])"},
    {R"(headers: "x-bv-auth-token: SECRET")", R"(headers: "x-bv-auth-token: ***")"},
    {R"("cookie: a=SE\"CRET" and more)", R"("cookie: ***" and more)"},
    {R"("Accept: */*\r\nCookie: SECRET")", R"("Accept: */*\r\nCookie: ***")"},
    {R"("{\"h\":\"Accept: x\\r\\nCookie: SECRET\"}")", R"("{\"h\":\"Accept: x\\r\\nCookie: ***\"}")"},
    {R"("{\"token\":\"SECRET\"}")", R"("{\"token\":\"***\"}")"},
    {R"("{\"password\":\"SE\\\"CRET\",\"a\":1}")", R"("{\"password\":\"***\",\"a\":1}")"},
    {R"("{\"token\":12345SECRET}")", R"("{\"token\":***}")"},
    {R"("{\"h\":\"Authorization: Bearer SECRET\"}")", R"("{\"h\":\"Authorization: ***\"}")"},
    {R"(https:\/\/u:SECRET@h)", R"(https:\/\/***@h)"},
    {R"({"url":"https:\/\/u:SECRET@s.test\/p","n":"token"})",
     R"({"url":"https:\/\/***@s.test\/p","n":"token"})"},
    // Nothing to mask.
    {"", ""},
    {"Is it done? yes = fine", "Is it done? yes = fine"},
    {"Content-Type: application/json\r\n", "Content-Type: application/json\r\n"},
    {"MyAuthorization: kept", "MyAuthorization: kept"},
};

TEST(SecretMaskerTest, MasksEveryKindOfSecret) {
  for (const MaskCase& c : kCases) {
    const std::string masked = maskSecrets(c.in);
    EXPECT_EQ(masked.find("SECRET"), std::string::npos) << c.in << " -> " << masked;
    EXPECT_EQ(masked, c.out) << c.in;
  }
}

TEST(SecretMaskerTest, MixedRequestHeadAndBody) {
  const std::string head =
      "POST /api/v2/bucket/b1/files?token=SECRET1 HTTP/1.1\r\n"
      "Host: rest.test\r\n"
      "x-bv-auth-token: SECRET2\r\n"
      "Content-Length: 40\r\n"
      "\r\n"
      "{\"token\":\"SECRET3\",\"password\":\"SECRET4\"}\n";
  const std::string masked = maskSecrets(head);
  EXPECT_EQ(masked.find("SECRET"), std::string::npos) << masked;
  EXPECT_EQ(masked,
            "POST /api/v2/bucket/b1/files?token=*** HTTP/1.1\r\n"
            "Host: rest.test\r\n"
            "x-bv-auth-token: ***\r\n"
            "Content-Length: 40\r\n"
            "\r\n"
            "{\"token\":\"***\",\"password\":\"***\"}\n");
}

TEST(SecretMaskerTest, LargeTextsWithManyUrlsAndQuestionMarks) {
  // Bounded searches: this stays fast and masks every value.
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "https://h.test/p?sig=SECRET ? ://x ";
  const std::string masked = maskSecrets(text);
  EXPECT_EQ(masked.find("SECRET"), std::string::npos);
  EXPECT_NE(masked.find("https://h.test/p?sig=*** ? ://x "), std::string::npos);
}

}  // namespace
}  // namespace bv_transfers
