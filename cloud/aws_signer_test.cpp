/*
 * Checks the signer from three sides: step by step against the documented IAM example, form by
 * form against tables of URLs, and as whole signatures against botocore. The port test compares
 * sign(), which takes the host from the URL, with signature(), which is handed the host as a
 * header. The botocore test writes its requests to a temporary file, runs a Python script over
 * them and reads back one expected Authorization value per line, in request order. Dates are
 * passed in as fixed time points, so no result depends on the clock.
 */
#include "cloud/aws_signer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>

#include "base/testing/temp_dir.h"

namespace norvo::cloud {
namespace {

using Clock = AWSSigner::Clock;

// The public example of the AWS documentation: IAM ListUsers.
const Clock::time_point kExampleDate = Clock::from_time_t(1315611360);  // 20110909T233600Z
constexpr const char* kSecret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
// The payload hash covers these exact bytes, so even swapping the two parameters would break the
// hashes expected below.
constexpr const char* kBody = "Action=ListUsers&Version=2010-05-08";
constexpr const char* kFormType = "application/x-www-form-urlencoded; charset=utf-8";

// Holds only what a caller would set: sign() still has to add X-Amz-Date and to take the host from
// the URL.
HTTPRequest exampleRequest() {
  HTTPRequest request;
  request.method = "POST";
  request.url = "https://iam.amazonaws.com/";
  request.headers = {{"Content-Type", kFormType}};
  request.body = kBody;
  return request;
}

// signingKey() returns raw bytes, so they are spelled out for comparison. The loop variable is
// unsigned because a negative char would widen to an int printed as "fffffff4", of which the
// buffer would keep only "ff". The buffer's third byte is for the terminating zero.
std::string hex(std::string_view bytes) {
  std::string out;
  char two[3];
  for (unsigned char c : bytes) {
    std::snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

// The checks follow the order of the algorithm: body hash, canonical request hash, signature. The
// first one to fail shows which step went wrong.
TEST(AWSSigner, SignsTheDocumentedIamExample) {
  const AWSSigner signer("AKIDEXAMPLE", kSecret, "us-east-1", "iam");
  HTTPRequest request = exampleRequest();
  signer.sign(request, request.body, kExampleDate, false);

  EXPECT_EQ(AWSSigner::sha256Hex(kBody), "b6359072c78d70ebee1e81adcbab4f01bf2c23245fa365ef83fe8f1f955085e2");
  // Host and X-Amz-Date are given by hand here, with the values that sign() has to work out for
  // itself.
  const auto canonical = AWSSigner::canonicalRequest(
      "POST", request.url,
      {{"Content-Type", kFormType}, {"Host", "iam.amazonaws.com"}, {"X-Amz-Date", "20110909T233600Z"}},
      AWSSigner::sha256Hex(kBody));
  EXPECT_EQ(AWSSigner::sha256Hex(canonical.request),
            "3511de7e95d28ecd39e9513b642aee07e54f4941150d8df8bf94b328ef7e55e2");
  EXPECT_EQ(canonical.signedHeaders, "content-type;host;x-amz-date");
  EXPECT_EQ(headerValue(request.headers, "Authorization"),
            "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20110909/us-east-1/iam/aws4_request, "
            "SignedHeaders=content-type;host;x-amz-date, "
            "Signature=ced6826de92d2bdeed8f846f0bf508e8559e98e4b0199114b84c54174deb456c");
  EXPECT_EQ(headerValue(request.headers, "X-Amz-Date"), "20110909T233600Z");
  // Host is signed, never written: the HTTP client sends its own.
  EXPECT_FALSE(headerValue(request.headers, "Host"));
  // Without `contentHash` the header is not added, though the body's hash still ends the canonical
  // request.
  EXPECT_FALSE(headerValue(request.headers, "X-Amz-Content-SHA256"));

  // The key depends on the day but on no request, so a stamp unrelated to the example's date can
  // be checked with the same signer.
  EXPECT_EQ(hex(signer.signingKey("20120215")), "f4780e2d9f65fa895f9c67b32ce1baf0b0d8a43505a000a1a9e090d414db404d");
}

TEST(AWSSigner, CanonicalForms) {
  struct Case {
    const char* url;
    const char* path;
    const char* query;
  };
  // In the second row "." is dropped, ".." takes "b" with it and the double slash folds into one,
  // while the trailing slash stays: "/a/c/". A percent sign without two hexadecimal digits after
  // it is plain text and is itself encoded, so "%4" becomes "%254". In a query "+" is a literal
  // plus, not a space, and an empty pair between two "&" disappears.
  const Case cases[] = {
      {"https://h.example/?b=2&a=1&a=0&c", "/", "a=0&a=1&b=2&c="},
      {"https://h.example/a/./b/../c//", "/a/c/", ""},
      {"https://h.example", "/", ""},
      {"https://h.example/", "/", ""},
      {"https://h.example/a/..", "/", ""},
      {"https://h.example/../../x", "/x", ""},
      {"https://h.example/a%2fb", "/a%2Fb", ""},
      {"https://h.example/a%zzb/%4", "/a%25zzb/%254", ""},
      {"https://h.example/%ff", "/%25ff", ""},  // decodes to no UTF-8: kept as written
      {"https://h.example/x%20y~", "/x%20y~", ""},
      {"https://h.example/?q=a+b&e=&&x=%2f%3D", "/", "e=&q=a%2Bb&x=%2F%3D"},
      {"https://h.example/?", "/", ""},
      {"https://h.example/?bad=%g1", "/", "bad=%25g1"},
      {"https://h.example/\xC3\xA9", "/%C3%A9", ""},
  };
  // Both functions take the whole URL, so each row also checks that neither lets the other's part
  // leak in.
  for (const auto& c : cases) {
    EXPECT_EQ(AWSSigner::canonicalPath(c.url), c.path) << c.url;
    EXPECT_EQ(AWSSigner::canonicalQuery(c.url), c.query) << c.url;
  }
  // encode() turns a slash into "%2F"; the slashes in the paths above survive because they
  // separate segments. The last character is three bytes in UTF-8 and gives three escapes.
  EXPECT_EQ(AWSSigner::encode("a b/+~-._\xE2\x82\xAC"), "a%20b%2F%2B~-._%E2%82%AC");
  EXPECT_EQ(AWSSigner::amzDate(Clock::from_time_t(0)), "19700101T000000Z");
}

TEST(AWSSigner, HeadersPortsAndPayloadHash) {
  const AWSSigner signer("AKID", "secret", "eu-west-1", "ec2");
  const std::string emptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

  // Runs of spaces fold for signing; the request still sends the value as it was.
  auto canonical = AWSSigner::canonicalRequest("get", "https://h.example/", {{"X-Odd", "  a   b  c "}, {"x-odd", "d"}},
                                               emptyHash);
  // The two names differ only in case and must merge into one line. The order of their values is
  // not checked here.
  EXPECT_NE(canonical.request.find("\nx-odd:"), std::string::npos);
  // The method is put in upper case, and a URL without a query leaves an empty line after the
  // path.
  EXPECT_TRUE(canonical.request.starts_with("GET\n/\n\n"));
  // The header lines are followed by a blank line, the signed names and the payload hash. Finding
  // "x-odd" once there shows that the duplicate name is listed a single time.
  EXPECT_TRUE(canonical.request.ends_with("\n\nx-odd\n" + emptyHash)) << canonical.request;
  EXPECT_TRUE(canonical.request.find("a b c") != std::string::npos);

  // A named port is signed, even the scheme's default one.
  struct PortCase {
    const char* url;
    const char* host;
  };
  for (const auto& c : {PortCase{"https://h.example/", "h.example"}, PortCase{"https://h.example:443/", "h.example:443"},
                        PortCase{"https://h.example:8443/", "h.example:8443"}}) {
    // The method is left at its default, which has to sign like the "GET" given to signature()
    // below.
    HTTPRequest request;
    request.url = c.url;
    request.headers = {{"X-Odd", "  a   b "}};
    signer.sign(request, "", Clock::from_time_t(0), false);
    EXPECT_EQ(headerValue(request.headers, "X-Odd"), "  a   b ");
    // The folded value and the expected host are written out by hand, so equal signatures show
    // that sign() derived both correctly.
    const auto direct =
        signer.signature("GET", c.url, {{"X-Odd", "a b"}, {"Host", c.host}}, "", Clock::from_time_t(0), false);
    EXPECT_EQ(headerValue(request.headers, "Authorization"), headerValue(direct, "Authorization")) << c.url;
  }

  // The header and its place among the signed names must come and go together.
  for (bool on : {false, true}) {
    const auto added = signer.signature("POST", "https://h.example/", {}, "", Clock::from_time_t(0), on);
    const auto auth = headerValue(added, "Authorization").value_or("");
    EXPECT_EQ(auth.find("x-amz-content-sha256") != std::string::npos, on);
    EXPECT_EQ(headerValue(added, "X-Amz-Content-SHA256").has_value(), on);
    if (on) {
      EXPECT_EQ(headerValue(added, "X-Amz-Content-SHA256"), emptyHash);
    }
  }
}

// botocore's SigV4Auth signs the same requests: an outside oracle.
TEST(AWSSigner, MatchesBotocore) {
  struct Case {
    const char* method;
    const char* url;
    Headers headers;
    const char* body;
  };
  const std::vector<Case> cases = {
      {"POST", "https://ec2.eu-west-1.amazonaws.com/", {{"Content-Type", kFormType}}, "Action=DescribeRegions&Version=2016-11-15"},
      {"GET", "https://ec2.us-east-2.amazonaws.com:8443/path", {}, ""},
      {"GET", "https://h.example/?b=2&a=1&a=0&c=&d=", {}, ""},
      {"GET", "https://h.example/x?z=%20&a=b", {{"X-Spaced", "  one   two  three "}}, ""},
      {"GET", "https://h.example/a/./b/../c//", {}, ""},
      {"GET", "https://h.example//a//b/", {}, ""},
      {"GET", "https://h.example/a/b/../../..", {}, ""},
      {"PUT", "https://h.example/obj", {{"X-Amz-Meta-A", "1"}, {"Content-Type", "text/plain"}}, "payload bytes"},
  };
  base::testing::TempDir dir("botocore");
  std::string input;
  for (const auto& c : cases) {
    nlohmann::json line = {{"method", c.method}, {"url", c.url}, {"body", c.body}, {"date", "20150830T123600Z"},
                           {"region", "us-east-1"}, {"service", "ec2"}, {"key", "AKIDEXAMPLE"}, {"secret", kSecret}};
    // Set before the loop, so that a request without headers sends an empty list instead of
    // lacking the member.
    line["headers"] = nlohmann::json::array();
    for (const auto& [n, v] : c.headers) line["headers"].push_back({n, v});
    input += line.dump() + "\n";
  }
  const std::string in = dir.write("requests.jsonl", input);
  const std::string out = dir.str() + "/signed.txt";
  // NORVO_BOTOCORE_SIGNER has to be a string literal, because it is joined to its neighbours at
  // compile time.
  const std::string command = "python3 " NORVO_BOTOCORE_SIGNER " < " + in + " > " + out;
  ASSERT_EQ(std::system(command.c_str()), 0) << "python3-botocore is a test peer (make deps)";
  std::ifstream answers(out);
  const AWSSigner signer("AKIDEXAMPLE", kSecret, "us-east-1", "ec2");
  // Answers carry no identifier and are matched by position, so the script must print exactly one
  // line per request.
  for (const auto& c : cases) {
    std::string expected;
    ASSERT_TRUE(std::getline(answers, expected)) << c.url;
    HTTPRequest request;
    request.method = c.method;
    request.url = c.url;
    request.headers = c.headers;
    // The body goes in as an argument only, since the hash is taken from that and not from
    // request.body. The time must match the "date" sent to the script.
    signer.sign(request, c.body, Clock::from_time_t(1440938160), false);  // 20150830T123600Z
    EXPECT_EQ(headerValue(request.headers, "Authorization"), expected) << c.method << " " << c.url;
  }
}

}  // namespace
}  // namespace norvo::cloud
