/*
 * Checks the form's derived values without any view: region splitting, which typed keys may be
 * saved, and the names and texts shown. One AWS form is reused through the first half, with its
 * fields overwritten case by case, so later checks see what the last case left in it.
 */
#include "connect/cloud_inventory_form.h"

#include <gtest/gtest.h>

namespace norvo::connect {
namespace {

using hosts::CloudProvider;

TEST(CloudInventoryForm, RegionsCredentialsAndNames) {
  CloudInventoryForm aws = CloudInventoryForm::starting(CloudProvider::kAws, std::nullopt);
  // The doubled comma leaves an empty piece that must vanish, and the last case shows that a tab
  // stays inside a name while a space parts two.
  const std::pair<const char*, std::vector<std::string>> regions[] = {
      {"", {}},
      {"us-east-1, eu-west-1,, ap-south-1", {"us-east-1", "eu-west-1", "ap-south-1"}},
      // A repeated name would list its region twice, its machines twice under one id.
      {"us-east-1, us-east-1", {"us-east-1"}},
      {"a\tb c", {"a\tb", "c"}},
  };
  for (const auto& [text, list] : regions) {
    aws.regions = text;
    EXPECT_EQ(aws.regionList(), list) << text;
  }
  CloudInventoryForm ocean = CloudInventoryForm::starting(CloudProvider::kDigitalOcean, std::nullopt);
  ocean.regions = "nyc1, ams3";
  EXPECT_TRUE(ocean.regionList().empty());

  struct Typed {
    const char* keyID;
    const char* secret;
    bool valid;
  };
  // The device holds no key in these cases, so the typed text alone decides: half a key fails
  // whichever half is missing.
  for (const Typed& t : {Typed{"", "", false}, Typed{"AKIA1", "", false}, Typed{"", "s", false},
                         Typed{" AKIA1\n", " s ", true}}) {
    aws.keyID = t.keyID;
    aws.secret = t.secret;
    EXPECT_EQ(aws.valid(false), t.valid) << t.keyID << "/" << t.secret;
  }
  // Reads the fields left by the loop's last case.
  EXPECT_EQ(*aws.typed(), cloud::CloudCredentials::accessKey("AKIA1", "s")) << "stripped of white space and breaks";

  hosts::CloudInventory kept;
  kept.name = "Prod";
  kept.regions = {"us-east-1", "eu-west-1"};
  kept.user = "admin";
  const CloudInventoryForm editing = CloudInventoryForm::starting(CloudProvider::kAws, kept);
  EXPECT_EQ(editing.regions, "us-east-1, eu-west-1");
  // Neither key field is filled by `starting`, so the answer rests on the stored key alone.
  EXPECT_TRUE(editing.valid(true)) << "the kept key saves";
  EXPECT_FALSE(editing.valid(false));
  EXPECT_EQ(editing.keyPrompt(true), "Kept: type to replace");
  EXPECT_EQ(editing.secretPrompt(true), "Kept");
  EXPECT_EQ(editing.title(), "Edit Prod");

  ocean.name = " \t";
  EXPECT_EQ(ocean.savedName(), "DigitalOcean");
  ocean.name = "";
  EXPECT_EQ(ocean.hostsFooter(),
            "Each droplet is a host in the group DigitalOcean. Left empty, it logs in as root. Private addresses are "
            "reached through the group's Through.");
}

}  // namespace
}  // namespace norvo::connect
