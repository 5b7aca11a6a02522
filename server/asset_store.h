// The bytes of record assets, one file per SHA-256 in the assets folder
// beside the database; the database keeps which assets exist and which
// records refer to them.
//
// An upload is streamed into a partial file while it is hashed; only bytes
// that match the hash they were sent under, and no more than the limit,
// are kept, under the hash's name. A cut-off upload leaves nothing. Assets
// no record refers to are collected once they are older than the grace
// (which leaves time between an upload and the save that refers to it).
// Several instances may share the folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"
#include "server/accounts.h"
#include "server/store/store.h"
#include "sync/clouddb/cloud_error.h"

namespace norvo::server {

struct AssetLimits {
  std::int64_t maxBytes = 64 << 20;  // above the 50,000,000 bytes a font may have
  std::chrono::seconds grace{60 * 60};
};

class AssetStore {
 public:
  // Hands each piece of the body to the sink until it ends; false when the
  // body was cut off (or the sink refused a piece).
  using Sink = std::function<bool(const char* data, std::size_t size)>;
  using Source = std::function<bool(const Sink& sink)>;

  AssetStore(store::Store& store, std::filesystem::path folder, AssetLimits limits = {})
      : store_(store), folder_(std::move(folder)), limits_(limits) {}

  // Makes the folder (0700) and drops partial files a stopped run left.
  base::Status prepare();
  // Drops the partial files of uploads that stopped: those that nobody
  // holds and nobody wrote to for a while. An upload another instance
  // sharing the folder receives stays.
  void dropStalePartials();

  // Receives an upload of `hash`; `length` is what the caller announced,
  // if anything.
  clouddb::CloudResult<void> receive(const std::string& hash, std::optional<std::int64_t> length, const Source& source);

  // The file of an asset the caller may read, and its size.
  clouddb::CloudResult<std::pair<std::filesystem::path, std::int64_t>> find(const Caller& caller,
                                                                           const std::string& hash);

  // Removes assets no record refers to that were kept before `now` less
  // the grace, and stale partial files; how many assets.
  base::Result<std::size_t> collect(std::int64_t now);

  const AssetLimits& limits() const { return limits_; }

 private:
  store::Store& store_;
  std::filesystem::path folder_;
  AssetLimits limits_;
  // Held while a kept file is named or removed together with its row, so a
  // collection cannot remove a file an upload has just put back.
  std::mutex mu_;
};

}  // namespace norvo::server
