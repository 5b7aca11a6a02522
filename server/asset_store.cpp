/*
 * Keeps uploaded assets as files named by their SHA-256, each with a row in the store. An upload
 * goes into a randomly named partial file and is hashed as it arrives; it takes its final name
 * only once its length and hash agree, and the row follows. find() gives out a path only when the
 * store shows the asset to the caller's account. collect() deletes rows first and files after, and
 * shares mu_ with the last step of receive() so that the two never interleave. prepare() makes the
 * folder that the others work in.
 */
#include "server/asset_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "base/private_file.h"
#include "engine/host/pushwire/crypto.h"
#include "server/secrets.h"
#include "server/service_support.h"
#include "sync/clouddb/wire.h"

namespace norvo::server {

namespace {

using clouddb::CloudError;
using clouddb::CloudErrorCode;
using clouddb::cloudFail;

constexpr std::string_view kPartialPrefix = ".partial-";
// A partial file nobody has written to for this long, and nobody holds, was
// left by an instance that stopped while receiving.
constexpr std::chrono::minutes kStalePartial{2};

// Whether nobody receives into the partial file: its writer holds a lock
// on it for as long as it writes, and the lock goes with its process.
bool abandoned(const std::filesystem::path& partial) {
  // O_NOFOLLOW makes a symbolic link fail to open, and O_NONBLOCK keeps a FIFO of that name from
  // stalling the clean-up. A file that cannot be opened counts as held, so it stays.
  const int fd = ::open(partial.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  // flock locks belong to the open file, not to the process, so this also fails against an upload
  // running in this same process. Closing the descriptor gives up a lock won here.
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

}  // namespace

base::Status AssetStore::prepare() {
  if (auto s = base::makePrivateFolders(folder_.string()); !s) return s;
  dropStalePartials();
  return {};
}

void AssetStore::dropStalePartials() {
  // Other instances may share the folder and receive into it now: only a
  // partial file that is old and that no one holds goes.
  const auto now = std::filesystem::file_time_type::clock::now();
  std::error_code ec;
  // With the error code given, a folder that cannot be opened yields an empty iteration instead of
  // an exception.
  for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
    if (!entry.path().filename().string().starts_with(kPartialPrefix)) continue;
    std::error_code timeError;
    const auto changed = entry.last_write_time(timeError);
    // The age test also covers the moment in receive() between creating the file and locking it,
    // when the lock alone would make a new upload look abandoned. A file whose time cannot be read
    // is kept.
    if (timeError || now - changed < kStalePartial || !abandoned(entry.path())) continue;
    std::error_code removeError;
    std::filesystem::remove(entry.path(), removeError);
  }
}

clouddb::CloudResult<void> AssetStore::receive(const std::string& hash, std::optional<std::int64_t> length,
                                               const Source& source) {
  if (!clouddb::wire::isAssetHash(hash)) return cloudFail(CloudErrorCode::invalidArguments, "an asset is named by its SHA-256");
  const auto tooLarge = [&] {
    return cloudFail(CloudErrorCode::limitExceeded, fmt::format("an asset is at most {} bytes", limits_.maxBytes));
  };
  // A declared length over the limit is refused before any file is made; without one, the running
  // count below enforces the same limit.
  if (length && *length > limits_.maxBytes) return tooLarge();

  const std::filesystem::path partial = folder_ / (std::string(kPartialPrefix) + randomHex(8));
  // O_EXCL refuses a name that already exists, so two uploads can never write into one partial
  // file.
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    return std::unexpected(storeFailure("assets", base::Error(fmt::format("cannot make {}: {}", partial.string(),
                                                                          std::strerror(errno)))));
  }
  // Held while the bytes come: another instance's clean-up leaves it alone.
  (void)::flock(fd, LOCK_EX | LOCK_NB);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(digest.get(), EVP_sha256(), nullptr);
  std::int64_t received = 0;
  bool over = false, failedWrite = false;
  const bool whole = source([&](const char* data, std::size_t size) {
    received += static_cast<std::int64_t>(size);
    // Counted before the write, so the partial file never grows past the limit; an upload of
    // exactly maxBytes still passes.
    if (received > limits_.maxBytes) {
      over = true;
      return false;
    }
    EVP_DigestUpdate(digest.get(), data, size);
    // write() may take only part of the data, so the loop goes on from where it stopped, and a
    // call interrupted by a signal is repeated.
    for (std::size_t done = 0; done < size;) {
      const ssize_t n = ::write(fd, data + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        failedWrite = true;
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
    return true;
  });
  // The bytes are flushed before the rename below, so that the final name is not given to contents
  // still waiting to reach the disk.
  const bool synced = !failedWrite && ::fsync(fd) == 0;
  ::close(fd);
  // Whatever goes wrong from here on, the partial file goes.
  std::unique_ptr<const std::filesystem::path, void (*)(const std::filesystem::path*)> drop(
      &partial, [](const std::filesystem::path* p) {
        std::error_code ec;
        std::filesystem::remove(*p, ec);
      });
  // The sink's own reasons for stopping are looked at first; otherwise an upload over the limit,
  // or a failed write, could be reported as one that was cut off.
  if (over) return tooLarge();
  if (failedWrite || !synced) {
    return std::unexpected(storeFailure("assets", base::Error("an asset could not be written")));
  }
  if (!whole || (length && received != *length)) {
    return cloudFail(CloudErrorCode::invalidArguments, "the upload was cut off; nothing was kept");
  }
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int sumSize = 0;
  EVP_DigestFinal_ex(digest.get(), sum, &sumSize);
  if (pushwire::crypto::hex(std::string_view(reinterpret_cast<const char*>(sum), sumSize)) != hash) {
    return cloudFail(CloudErrorCode::invalidArguments, "the bytes do not match their hash; nothing was kept");
  }

  // Taken only now, so slow uploads do not hold up each other or collect(). It spans both rename
  // and row: otherwise collect() could drop an old row for this hash and then delete the file just
  // put in place.
  std::lock_guard lock(mu_);
  std::error_code ec;
  // Both names are in one folder, so the file appears under its hash in one step. A file already
  // there is replaced by one with the same hash.
  std::filesystem::rename(partial, folder_ / hash, ec);
  if (ec) return std::unexpected(storeFailure("assets", base::Error("an asset could not be kept: " + ec.message())));
  auto kept = store_.write([&](store::Transaction& tx) { return tx.addAsset(store::Asset{hash, received, nowSeconds()}); });
  if (!kept) return std::unexpected(storeFailure("assets", kept.error()));
  return {};
}

clouddb::CloudResult<std::pair<std::filesystem::path, std::int64_t>> AssetStore::find(const Caller& caller,
                                                                                      const std::string& hash) {
  const auto unknown = [] { return cloudFail(CloudErrorCode::unknownItem, "no such asset"); };
  if (!clouddb::wire::isAssetHash(hash)) return unknown();
  std::optional<store::Asset> found;
  // Visibility and row are read in one transaction. Returning early leaves found empty without an
  // error, which keeps "not visible" apart from a store failure.
  auto done = store_.read([&](store::Transaction& tx) -> base::Status {
    auto visible = tx.assetVisibleTo(hash, caller.account);
    if (!visible) return std::unexpected(visible.error());
    if (!*visible) return {};
    auto asset = tx.asset(hash);
    if (!asset) return std::unexpected(asset.error());
    found = *asset;
    return {};
  });
  if (!done) return std::unexpected(storeFailure("assets", done.error()));
  // An asset no record of the caller's refers to is as unknown as a missing one.
  if (!found) return unknown();
  return std::pair{folder_ / hash, found->size};
}

base::Result<std::size_t> AssetStore::collect(std::int64_t now) {
  // An upload an instance was receiving when it stopped goes too, in time.
  dropStalePartials();
  std::size_t removed = 0;
  while (true) {
    // Taken anew for each batch, so waiting uploads can get in between batches.
    std::lock_guard lock(mu_);
    std::vector<std::string> gone;
    auto done = store_.write([&](store::Transaction& tx) -> base::Status {
      auto candidates = tx.unreferencedAssets(now - limits_.grace.count(), 100);
      if (!candidates) return std::unexpected(candidates.error());
      for (const store::Asset& a : *candidates) {
        if (auto s = tx.removeAsset(a.hash); !s) return s;
        gone.push_back(a.hash);
      }
      return {};
    });
    // Files are touched only after the transaction has succeeded; if it fails, the rows still have
    // their files.
    if (!done) return std::unexpected(done.error());
    for (const std::string& hash : gone) {
      std::error_code ec;
      std::filesystem::remove(folder_ / hash, ec);
    }
    removed += gone.size();
    // A full batch may mean that more are waiting. With 250 candidates the rounds remove 100, 100
    // and 50, and the short last one ends the loop; with exactly 200, a third round finds none.
    if (gone.size() < 100) return removed;
  }
}

}  // namespace norvo::server
