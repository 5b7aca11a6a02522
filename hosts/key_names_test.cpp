// Key type names and lines from blobs as tables, and fingerprints of keys
// that ssh-keygen makes, checked against ssh-keygen's own.
#include "hosts/key_names.h"

#include "base/base64.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace norvo::hosts {
namespace {

TEST(KeyNames, AlgorithmNames) {
  const std::pair<std::string, std::string> rows[] = {
      {"ssh-ed25519", "ED25519"},
      {"ssh-ed25519 AAAAC3Nza comment", "ED25519"},
      {"ssh-rsa", "RSA"},
      {"ecdsa-sha2-nistp256", "ECDSA P-256"},
      {"ecdsa-sha2-nistp521", "ECDSA P-521"},
      {"ecdsa-sha2-brainpool", "ECDSA BRAINPOOL"},
      {"sk-ssh-ed25519@openssh.com", "sk-ssh-ed25519@openssh.com"},
      {"", ""},
  };
  for (const auto& [type, name] : rows) EXPECT_EQ(keyAlgorithmName(type), name) << type;
}

std::string shellOutput(const std::string& command) {
  std::string out;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

TEST(KeyNames, FingerprintsAgreeWithSshKeygen) {
  char pattern[] = "/tmp/nv-keynames-XXXXXX";
  const std::string dir = ::mkdtemp(pattern);
  for (const std::string type : {"-t ed25519", "-t rsa -b 2048", "-t ecdsa -b 256", "-t ecdsa -b 384", "-t ecdsa -b 521"}) {
    const std::string key = dir + "/key";
    std::filesystem::remove(key);
    std::filesystem::remove(key + ".pub");
    shellOutput("ssh-keygen -q -N '' " + type + " -C 'a comment' -f " + key);
    std::ifstream in(key + ".pub");
    std::string line;
    std::getline(in, line);
    const std::string printed = shellOutput("ssh-keygen -lf " + key + ".pub");  // "256 SHA256:… a comment (ED25519)"
    std::istringstream words(printed);
    std::string bits, fingerprint;
    words >> bits >> fingerprint;
    EXPECT_EQ(publicKeyFingerprint(line), fingerprint) << type;
    // The bare blob gives back the line's first two words.
    std::istringstream parts(line);
    std::string algorithm, blob;
    parts >> algorithm >> blob;
    EXPECT_EQ(keyLineFromBlob(blob), algorithm + " " + blob) << type;
    EXPECT_EQ(publicKeyFingerprint(keyLineFromBlob(blob)), fingerprint) << type;
    const std::string shown = printed.substr(printed.rfind('(') + 1, printed.rfind(')') - printed.rfind('(') - 1);
    EXPECT_EQ(keyAlgorithmName(line), shown == "ECDSA" ? "ECDSA P-" + bits : shown) << type;
  }
  std::filesystem::remove_all(dir);
  EXPECT_EQ(publicKeyFingerprint("ssh-ed25519 not*base64"), "");
  EXPECT_EQ(publicKeyFingerprint("ssh-ed25519"), "");
}


std::string wire(std::string name, std::string rest = "") {
  std::string out;
  const auto n = static_cast<std::uint32_t>(name.size());
  out += static_cast<char>((n >> 24) & 0xFF);
  out += static_cast<char>((n >> 16) & 0xFF);
  out += static_cast<char>((n >> 8) & 0xFF);
  out += static_cast<char>(n & 0xFF);
  return out + name + rest;
}

TEST(KeyNames, LinesFromBlobs) {
  const auto ed = base::encodeBase64(wire("ssh-ed25519", std::string(36, 'k')));
  std::string longer = wire("ssh-rsa");
  longer[3] = 60;  // the length runs past the end
  const auto euro = base::encodeBase64(wire("\xe2\x82\xac-key"));
  const std::vector<std::pair<std::string, std::string>> rows = {
      {ed, "ssh-ed25519 " + ed},
      {ed.substr(0, ed.size() - 1), ""},                       // padding missing
      {ed.substr(0, 8) + "\n" + ed.substr(8), ""},             // broken over two lines
      {base::encodeBase64("abc"), ""},                         // 3 bytes
      {base::encodeBase64(wire("")), ""},                      // a length of 0
      {base::encodeBase64(longer), ""},
      {base::encodeBase64(wire("\xff\xfe")), ""},              // not UTF-8
      {euro, "\xe2\x82\xac-key " + euro},                    // no further test of the name
      {"", ""},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(keyLineFromBlob(rows[i].first), rows[i].second) << i;
}

}  // namespace
}  // namespace norvo::hosts
