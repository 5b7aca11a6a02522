/*
 * Checks the login record, its error wording and the signature encoding without a network or a
 * real key. Binary results are compared as hex text, which hex() and unhex() convert to and from.
 * The Login case adds marks to one object from weakest to strongest, so the order of its calls
 * matters.
 */
#include "core/sshc/login.h"

#include <gtest/gtest.h>

#include "core/sshc/known_hosts.h"
#include "core/sshc/prompter.h"

namespace norvo::sshc {
namespace {

std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // Unsigned, so that c >> 4 stays within 0 to 15; a negative char would index before the digits.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string unhex(std::string_view text) {
  std::string out;
  // Comparing i + 1 avoids subtracting from a size of zero on empty input, and skips an odd last
  // digit.
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) out += static_cast<char>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16));
  return out;
}

TEST(Login, MpintVectorsOfRfc4251) {
  // The positive vectors of RFC 4251 section 5, given as unsigned numbers.
  const std::pair<std::string, std::string> cases[] = {
      {"", "00000000"},
      {"00", "00000000"},
      {"0000", "00000000"},
      {"09a378f9b2e332a7", "0000000809a378f9b2e332a7"},
      {"80", "000000020080"},
      {"0080", "000000020080"},
      {"7f", "000000017f"},
      {"ff", "0000000200ff"},
  };
  // Streaming the input names the failing row.
  for (const auto& [in, want] : cases) EXPECT_EQ(hex(mpint(unhex(in))), want) << in;
}

TEST(Login, DeviceSignatureForms) {
  // The second field can be a dummy because deviceSignature() reads only the type.
  PublicKey ed{"ssh-ed25519", "x"}, p256{"ecdsa-sha2-nistp256", "x"}, rsa{"ssh-rsa", "x"};
  std::string sig64(64, '\x01');
  auto e = deviceSignature(ed, sig64);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->format, "ssh-ed25519");
  EXPECT_EQ(e->blob, sig64);
  EXPECT_EQ(deviceSignature(ed, std::string(63, 'a')).error().text(), "an Ed25519 signature of 63 bytes, want 64");
  // The length check has to come before the split, since substr(32) throws on an empty string.
  EXPECT_EQ(deviceSignature(p256, "").error().text(), "a P-256 signature of 0 bytes, want 64");
  EXPECT_EQ(deviceSignature(rsa, sig64).error().text(), "a device key of type ssh-rsa");

  // r with its top bit set gains a zero byte; s with leading zeros loses them.
  std::string r(32, '\x90'), s = std::string(3, '\0') + std::string(29, '\x11');
  auto p = deviceSignature(p256, r + s);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->format, "ecdsa-sha2-nistp256");
  // r is 32 bytes plus the zero, 33 or 0x21; s keeps 29 of its 32, or 0x1d.
  EXPECT_EQ(hex(p->blob), "00000021" "00" + hex(r) + "0000001d" + hex(s.substr(3)));
}

TEST(Login, HowAndErrors) {
  Login login;
  EXPECT_EQ(login.how(), "without a key or a password");
  login.mark(false, true);
  EXPECT_EQ(login.how(), "with what was typed");
  EXPECT_TRUE(login.typedOnly());
  // Passing false for typed clears nothing; the key simply outranks it from here on.
  login.mark(true, false);
  EXPECT_EQ(login.how(), "with a key");
  EXPECT_FALSE(login.typedOnly());
  login.markDevice();
  EXPECT_EQ(login.how(), "with this device's key");
  login.stop(errCancelled());
  login.stop(base::Error("later"));
  // The cancellation was stored first, so the second stop() did not replace it.
  EXPECT_TRUE(isCancelled(*login.stoppedBy()));

  Hop hop;
  hop.user = "ann";
  hop.name = "box";
  hop.port = 2222;
  // The cancellation sits one level down, so this also shows that it is found through a wrapper.
  EXPECT_TRUE(isCancelled(loginError(base::Error("a question", errCancelled()), hop)));
  base::Error changed("box presented a different key", kHostKeyChangedCode);
  EXPECT_EQ(loginError(changed, hop).text(), changed.text());
  auto refused = loginError(base::Error("ssh: unable to authenticate, no method left"), hop);
  EXPECT_EQ(refused.text(), "ann@box:2222 did not let this device log in (ssh: unable to authenticate, no method left)");
  EXPECT_EQ(refused.code(), kLoginRefusedCode);
  EXPECT_EQ(loginError(base::Error("connection reset"), hop).text(), "ann@box:2222: connection reset");
  EXPECT_EQ(tilde("/home/me/.ssh/id", "/home/me"), "~/.ssh/id");
  EXPECT_EQ(tilde("/home/meow/id", "/home/me"), "/home/meow/id");
  // Without the check for an empty home, the prefix would be "/" alone and the result "~/x".
  EXPECT_EQ(tilde("/x", ""), "/x");
}

}  // namespace
}  // namespace norvo::sshc
