/*
 * Checks both questions against one table of errors. Each row holds an error of either type with
 * the expected account answer and the exact log text, and a single loop visits the row's variant
 * so that the matching overloads run. The rows with per-item errors build them through a helper
 * that names the items by position.
 */
#include "sync/sync_errors.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <variant>

namespace norvo::sync::errors_tests {
namespace {

using clouddb::CloudError;
using clouddb::CloudErrorCode;
using clouddb::RecordID;
using clouddb::ZoneID;

const ZoneID kPersonal{"Norvo"};

// Items are numbered from 1 in the order of the codes, so two codes give host-1 and host-2, and
// the expected texts rely on that order. An empty list gives a partial failure with no items.
CloudError partial(std::vector<CloudErrorCode> codes) {
  CloudError error(CloudErrorCode::partialFailure, "some items failed");
  for (std::size_t i = 0; i < codes.size(); ++i)
    error.addItemError(RecordID{"host-" + std::to_string(i + 1), kPersonal}, CloudError(codes[i]));
  return error;
}

TEST(SyncErrors, AccountMissingAndLogText) {
  using enum CloudErrorCode;
  struct Case {
    const char* name;
    // A variant lets one table cover both overload pairs; the generic lambda below is instantiated
    // once for each type.
    std::variant<base::Error, CloudError> error;
    bool accountMissing;
    std::string text;
  };
  CloudError withZone = partial({notAuthenticated});
  // A zone as the failed item takes the other branch of the item text: it has no record name, and
  // its owner shows as "team-1@_ann".
  withZone.addItemError(ZoneID{"team-1", "_ann"}, CloudError(notAuthenticated));
  const Case cases[] = {
      {"not the service's", base::Error("could not read the file", base::Error("no such file")), false,
       "could not read the file: no such file"},
      {"not signed in", CloudError(notAuthenticated, "sign in"), true, "CloudError.notAuthenticated (9)"},
      {"partial, all not signed in", withZone, true,
       "CloudError.partialFailure (2) | [Norvo/host-1] CloudError.notAuthenticated | [team-1@_ann] "
       "CloudError.notAuthenticated"},
      {"partial, one not allowed", partial({notAuthenticated, permissionFailure}), false,
       "CloudError.partialFailure (2) | [Norvo/host-1] CloudError.notAuthenticated | [Norvo/host-2] "
       "CloudError.permissionFailure"},
      {"partial, no items", partial({}), false, "CloudError.partialFailure (2)"},
      {"seven items, five listed", partial({unknownItem, unknownItem, serverRecordChanged, zoneNotFound, unknownItem,
                                            permissionFailure, notAuthenticated}),
       false,
       "CloudError.partialFailure (2) | [Norvo/host-1] CloudError.unknownItem | [Norvo/host-2] "
       "CloudError.unknownItem | [Norvo/host-3] CloudError.serverRecordChanged | [Norvo/host-4] "
       "CloudError.zoneNotFound | [Norvo/host-5] CloudError.unknownItem"},
      {"retry after", partial({zoneBusy, zoneBusy}).setRetryAfter(std::chrono::seconds(30)), false,
       "CloudError.partialFailure (2) | [Norvo/host-1] CloudError.zoneBusy | [Norvo/host-2] CloudError.zoneBusy | "
       "retryAfter=30.0s"},
      {"retry after a fraction", CloudError(requestRateLimited).setRetryAfter(std::chrono::milliseconds(1250)), false,
       "CloudError.requestRateLimited (7) | retryAfter=1.25s"},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, since the expectations below share the same lines for
    // every row.
    SCOPED_TRACE(c.name);
    std::visit(
        [&](const auto& error) {
          // EXPECT rather than ASSERT, so a wrong account answer still lets the text and the
          // remaining rows be checked.
          EXPECT_EQ(isAccountMissing(error), c.accountMissing);
          EXPECT_EQ(describe(error), c.text);
        },
        c.error);
  }
}

}  // namespace
}  // namespace norvo::sync::errors_tests
