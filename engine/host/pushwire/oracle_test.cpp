// Debian's python3-cryptography as a second reader of what this library
// writes: signatures, key ids, tags and sealed notices.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "base/json.h"
#include "base/testing/temp_dir.h"
#include "engine/host/pushwire/crypto.h"
#include "engine/host/pushwire/hpke.h"
#include "engine/host/pushwire/pushwire.h"

namespace norvo::pushwire {
namespace {

struct Ran {
  int status = -1;
  std::string out;
};

Ran shell(const std::string& command) {
  Ran r;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) r.out.append(buf, n);
  r.status = ::pclose(p);
  return r;
}

void expectOracleAgrees(const std::string& python, const std::string& casesFile) {
  const Ran r = shell(python + " " NORVO_TEST_DATA "/push_oracle.py " + casesFile);
  EXPECT_EQ(r.status, 0) << python << ": " << r.out;
  EXPECT_NE(r.out.find("signatures, key ids and tags: ok"), std::string::npos) << python << ": " << r.out;
  EXPECT_NE(r.out.find("sealed notices opened by RFC 9180's steps: ok"), std::string::npos) << python << ": " << r.out;
  // Debian 12's cryptography has no HPKE of its own; the script says when it skipped that part.
  EXPECT_NE(r.out.find("library HPKE: "), std::string::npos) << python << ": " << r.out;
  std::printf("%s:\n%s", python.c_str(), r.out.c_str());
}

TEST(OracleIntegration, PythonCryptographyReadsWhatWeWrite) {
  base::Json cases = base::Json::array();
  const std::string texts[] = {"", "build finished", std::string(900, 'x') + " \u00e9<&>"};
  for (int i = 0; i < 3; ++i) {
    const std::string seed = crypto::randomBytes(32).value();
    const std::string publicKey = crypto::ed25519Public(seed).value();
    const hpke::KeyPair device = hpke::generateKeyPair().value();
    const std::string id = keyId(publicKey);
    Notification n;
    n.hostRef = "host-" + std::to_string(i);
    n.keeper = "0123456789abcde" + std::to_string(i);
    n.state = "blocked";
    n.kind = "permission";
    n.text = texts[i];
    n.at = 1700000000 + i;
    const std::string sealed = seal(device.publicKey, id, n).value();
    const std::string body = "{\"key_id\":\"" + id + "\"}";
    const std::string nonce = "AAECAwQFBgcICQoLDA0ODw==";
    base::Json c;
    c["seed_hex"] = crypto::hex(seed);
    c["public_hex"] = crypto::hex(publicKey);
    c["method"] = "POST";
    c["path"] = std::string(kPushPath);
    c["time"] = "1700000000";
    c["nonce"] = nonce;
    c["body_hex"] = crypto::hex(body);
    c["signature_hex"] = crypto::hex(sign(seed, body, "POST", kPushPath, "1700000000", nonce).value());
    c["key_id"] = id;
    c["keeper"] = n.keeper;
    c["tag"] = tag(seed, n.keeper).value();
    c["device_private_hex"] = crypto::hex(device.privateKey);
    c["sealed_hex"] = crypto::hex(sealed);
    c["plaintext_hex"] = crypto::hex(pad(n).value());
    cases.push_back(c);
  }
  base::testing::TempDir dir("oracle");
  const std::string file = dir.str() + "/cases.json";
  std::ofstream(file) << cases.dump();
  // Debian's interpreter with Debian's python3-cryptography, and another
  // python3 first on the PATH when it has a cryptography of its own (a newer
  // one may bring HPKE).
  expectOracleAgrees("/usr/bin/python3", file);
  const Ran other = shell("command -v python3");
  if (other.status == 0 && other.out != "/usr/bin/python3\n" && shell("python3 -c 'import cryptography'").status == 0)
    expectOracleAgrees("python3", file);
}

}  // namespace
}  // namespace norvo::pushwire
