#include "connect/cloud_status.h"

#include <gtest/gtest.h>

namespace norvo::connect {
namespace {

TEST(CloudStatus, TimeSinceCountsWholeUnitsAndNeverBackwards) {
  const hosts::Date listed{1000.0};
  const std::pair<double, const char*> cases[] = {
      {0, "0 seconds"},      {1.9, "1 second"},    {59.99, "59 seconds"}, {60, "1 minute"},
      {3599, "59 minutes"},  {3600, "1 hour"},     {86399, "23 hours"},   {86400, "1 day"},
      {30 * 86400, "30 days"}, {-40, "0 seconds"},  // a listing "in the future": the clock was set back
  };
  for (const auto& [after, text] : cases)
    EXPECT_EQ(timeSince(listed, hosts::Date{listed.seconds + after}), text) << after;
  EXPECT_EQ(listedText(hosts::CloudProvider::kAws, listed, hosts::Date{listed.seconds + 125}),
            "Listed from AWS 2 minutes ago");
}

TEST(CloudStatus, AnErrorIsShownWithoutAskingTheStore) {
  hosts::CloudInventory cloud;
  cloud.name = "Prod";
  CloudInventories::Status failed{false, std::nullopt, hosts::Date{1}, "HTTP 500"};
  int asked = 0;
  const auto line = cloudStatusLine(cloud, &failed, [&] { return ++asked, false; }, hosts::Date{2});
  ASSERT_TRUE(line);
  EXPECT_EQ(line->text, "HTTP 500");
  EXPECT_EQ(asked, 0);
}

}  // namespace
}  // namespace norvo::connect
