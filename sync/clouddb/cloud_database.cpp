#include "sync/clouddb/cloud_database.h"

namespace norvo::clouddb {

namespace {

// A page that was decoded as it arrived.
class DecodedPage final : public ZoneChangesPage {
 public:
  explicit DecodedPage(ZoneChanges changes) : changes_(std::move(changes)) {}
  std::optional<FeedPosition> position() const override { return FeedPosition{changes_.token, changes_.moreComing}; }
  CloudResult<ZoneChanges> decode() override { return std::move(changes_); }

 private:
  ZoneChanges changes_;
};

}  // namespace

CloudResult<std::unique_ptr<ZoneChangesPage>> CloudDatabase::requestZoneChanges(const ZoneID& zone,
                                                                               const std::optional<ChangeToken>& since,
                                                                               const DesiredKeys& keys, int limit) {
  auto changes = recordZoneChanges(zone, since, keys, limit);
  if (!changes) return std::unexpected(changes.error());
  return std::make_unique<DecodedPage>(std::move(*changes));
}

}  // namespace norvo::clouddb
