/*
 * Supplies the TLS identity kept in a folder, reading the PEM pair found there or making and
 * saving a self-signed one when both files are absent. A single entry point locks the folder,
 * checks which files exist and then takes one of the two paths under that same lock. Both paths
 * end in a certificate, its matching key and the fingerprint, and only a new pair is marked as
 * made. One file without the other is an error, so an existing half is not overwritten.
 */
#include "server/certificate.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "base/private_file.h"
#include "server/secrets.h"
#include "sync/clouddb/service_connection.h"

namespace norvo::server {

namespace {

// In seconds this is 3650 * 86400 = 315,360,000, which fits even a 32-bit long.
constexpr long kValidDays = 3650;

// The pointer from BIO_get_mem_data belongs to the BIO, so the text is copied out before the BIO
// is freed.
std::string bioText(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

base::Result<TLSIdentity> load(const std::string& certPath, const std::string& keyPath) {
  TLSIdentity id;
  auto certText = base::readFile(certPath);
  if (!certText) return base::fail("the certificate cannot be read", certText.error());
  auto keyText = base::readFile(keyPath);
  if (!keyText) return base::fail("the certificate's key cannot be read", keyText.error());
  // A memory BIO reads the given buffer in place without copying it, so certText and keyText have
  // to outlive the two BIOs.
  std::unique_ptr<BIO, decltype(&BIO_free)> certBio(BIO_new_mem_buf(certText->data(), static_cast<int>(certText->size())),
                                                    BIO_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> keyBio(BIO_new_mem_buf(keyText->data(), static_cast<int>(keyText->size())),
                                                   BIO_free);
  id.cert.reset(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
  id.key.reset(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
  if (!id.cert) return base::fail(fmt::format("{} holds no PEM certificate", certPath));
  if (!id.key) return base::fail(fmt::format("{} holds no PEM private key", keyPath));
  // Each file may parse well and still come from a different pair. Catching that here gives an
  // error that names both files, where otherwise the handshakes would fail.
  if (X509_check_private_key(id.cert.get(), id.key.get()) != 1) {
    return base::fail(fmt::format("the key in {} does not belong to the certificate in {}", keyPath, certPath));
  }
  id.fingerprint = clouddb::certificateFingerprint(id.cert.get());
  return id;
}

// The pair is built, signed and encoded in memory before anything is written, so a failure in
// those steps leaves the folder as it was.
base::Result<TLSIdentity> make(const std::string& certPath, const std::string& keyPath) {
  TLSIdentity id;
  id.key.reset(EVP_EC_gen("P-256"));
  id.cert.reset(X509_new());
  if (!id.key || !id.cert) return base::fail("the certificate's key cannot be made");
  X509* cert = id.cert.get();
  // The version field counts from zero: 2 means X.509 version 3, the one that allows the
  // extensions added below.
  X509_set_version(cert, 2);
  const std::string serial = randomBytes(16);
  std::unique_ptr<BIGNUM, decltype(&BN_free)> bn(
      BN_bin2bn(reinterpret_cast<const unsigned char*>(serial.data()), static_cast<int>(serial.size()), nullptr), BN_free);
  // Bits count from the lowest. Setting bit 0 makes the number odd, and clearing bit 127, the top
  // one of the 16 bytes, keeps the sign bit of the encoded integer clear. A serial of 0x80
  // followed by fifteen zero bytes would become 1.
  BN_set_bit(bn.get(), 0);
  BN_clear_bit(bn.get(), 127);  // positive and never zero
  BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert));
  // Validity begins an hour ago, so a client whose clock runs somewhat behind does not find the
  // certificate not yet valid.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), kValidDays * 86400);
  X509_set_pubkey(cert, id.key.get());
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("norvo-server"), -1, -1, 0);
  // Issuer and subject are the same name, as a self-signed certificate needs.
  X509_set_issuer_name(cert, name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is given as both issuer and subject, and the context needs this before any
  // extension is built from it.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1"},
                            std::pair{NID_basic_constraints, "critical,CA:FALSE"},
                            std::pair{NID_ext_key_usage, "serverAuth"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) return base::fail("the certificate's extensions cannot be made");
    // X509_add_ext stores a copy, so the extension is still owned here and is freed right after.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  // Signing comes after every field and extension is set, because the signature covers them all
  // and a later change would invalidate it.
  if (X509_sign(cert, id.key.get(), EVP_sha256()) == 0) return base::fail("the certificate cannot be signed");

  std::unique_ptr<BIO, decltype(&BIO_free)> keyBio(BIO_new(BIO_s_mem()), BIO_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> certBio(BIO_new(BIO_s_mem()), BIO_free);
  // With no cipher given the key is written as plain PEM, which load can read back without a
  // passphrase.
  if (PEM_write_bio_PrivateKey(keyBio.get(), id.key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
      PEM_write_bio_X509(certBio.get(), cert) != 1) {
    return base::fail("the certificate cannot be written");
  }
  // The key first: a certificate without its key would stop every later start.
  if (auto s = base::writePrivateFile(keyPath, bioText(keyBio.get())); !s) {
    return base::fail("the certificate's key cannot be saved", s.error());
  }
  if (auto s = base::writePrivateFile(certPath, bioText(certBio.get())); !s) {
    return base::fail("the certificate cannot be saved", s.error());
  }
  id.fingerprint = clouddb::certificateFingerprint(cert);
  id.made = true;
  return id;
}

// An exclusive lock on the folder itself, held while the pair is looked for
// and made: instances starting together on one folder make it once, and the
// others read what the first made. The lock goes with the descriptor, also
// when the process dies.
class FolderLock {
 public:
  static base::Result<FolderLock> take(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return base::failErrno("the data folder " + folder + " cannot be locked", errno);
    int r;
    // The call blocks while another instance holds the lock. A signal can interrupt that wait,
    // which is no failure, so it is tried again.
    while ((r = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (r != 0) {
      // The error number is saved first because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      return base::failErrno("the data folder " + folder + " cannot be locked", err);
    }
    return FolderLock(fd);
  }
  // The moved-from lock is left with -1, so exactly one object closes the descriptor and thereby
  // releases the lock.
  FolderLock(FolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FolderLock& operator=(FolderLock&&) = delete;
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace

base::Result<TLSIdentity> loadOrMakeCertificate(const std::string& folder) {
  const std::string certPath = folder + "/cert.pem";
  const std::string keyPath = folder + "/key.pem";
  // The lock is taken before the files are looked for and is held until the function returns.
  // Without it, two instances could both find the folder empty and overwrite each other's pair.
  NORVO_ASSIGN_OR_RETURN(FolderLock lock, FolderLock::take(folder));
  std::error_code ec;
  const bool hasCert = std::filesystem::exists(certPath, ec);
  const bool hasKey = std::filesystem::exists(keyPath, ec);
  if (hasCert != hasKey) {
    return base::fail(fmt::format("{} holds {} without {}", folder, hasCert ? "cert.pem" : "key.pem",
                                  hasCert ? "key.pem" : "cert.pem"));
  }
  return hasCert ? load(certPath, keyPath) : make(certPath, keyPath);
}

}  // namespace norvo::server
