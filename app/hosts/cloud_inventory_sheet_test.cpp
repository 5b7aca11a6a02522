// The cloud inventory sheet over the real model, the real keyring and the
// DigitalOcean fake, driven by typing and clicks: a refused token stores
// nothing and keeps what was typed, a good one fills a new group; an
// inventory whose token is kept here saves without one; removal asks first.
// `make screenshots` saves the sheet new, after a refusal and editing.
#include "app/hosts/cloud_inventory_sheet.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "app/kit/appearance.h"
#include "app/testing/screenshot.h"
#include "connect/testing/cloud_fixture.h"

namespace norvo::app_hosts {
namespace {

using connect::testing::kBadToken;
using connect::testing::kGoodToken;

// Keeps each outcome the sheet hands to its callback, so a test can tell three cases apart:
// nothing in finished_ means the sheet is still open, a held inventory means a save, and an empty
// optional means a removal.
class CloudSheetScreenshot : public connect::testing::CloudModelTest {
 protected:
  // May be called again within a test. The new sheet is built first and then replaces the old one
  // in sheet_, which destroys it, so a reference from an earlier open() must not be used
  // afterwards. finished_ is not cleared here and carries over.
  CloudInventorySheet& open(hosts::CloudProvider provider, std::optional<hosts::CloudInventory> existing = {}) {
    sheet_ = std::make_unique<CloudInventorySheet>(
        *model_, provider, std::move(existing),
        [this](const std::optional<hosts::CloudInventory>& inventory) { finished_.push_back(inventory); }, nullptr);
    sheet_->show();
    QApplication::processEvents();
    return *sheet_;
  }
  // Selecting first makes the typed text replace what the field holds. Key events are sent instead
  // of calling setText(), so the field reacts as it does to a user.
  void type(QLineEdit* field, const QString& text) {
    field->selectAll();
    QTest::keyClicks(field, text);
  }
  // Needs finished_ to be empty beforehand: an outcome left from an earlier step would end the
  // wait at once, before this save has its answer.
  void confirmAndWait() {
    QTest::mouseClick(sheet_->confirmButton(), Qt::LeftButton);
    // A refusal ends with working() false and adds no outcome, while a save adds one to finished_.
    // Either ends the wait.
    runUntil([&] { return !sheet_->working() || !finished_.empty(); });
    QApplication::processEvents();
  }
  // Saves the sheet in both appearances: shot("new") gives cloud-sheet-new-light and
  // cloud-sheet-new-dark.
  void shot(const std::string& name) {
    for (const char* appearance : {"light", "dark"}) {
      app_kit::Appearance::instance().follow(appearance);
      QApplication::processEvents();
      app_testing::saveScreenshot(*sheet_, "cloud-sheet-" + name + "-" + appearance);
    }
    // The appearance is shared by the whole process, so it goes back to light for the steps and
    // tests that follow.
    app_kit::Appearance::instance().follow("light");
  }

  std::unique_ptr<CloudInventorySheet> sheet_;
  std::vector<std::optional<hosts::CloudInventory>> finished_;
};

TEST_F(CloudSheetScreenshot, ARefusedTokenStoresNothingAndAGoodOneFillsANewGroup) {
  CloudInventorySheet& sheet = open(hosts::CloudProvider::kDigitalOcean);
  EXPECT_EQ(sheet.titleLabel()->text(), "Add DigitalOcean");
  EXPECT_EQ(sheet.confirmButton()->text(), "Connect");
  EXPECT_FALSE(sheet.confirmButton()->isEnabled());
  EXPECT_EQ(sheet.tokenField()->placeholderText(), "dop_v1_\u2026");
  EXPECT_EQ(sheet.tokenField()->echoMode(), QLineEdit::Password);
  type(sheet.tokenField(), "   ");
  EXPECT_FALSE(sheet.confirmButton()->isEnabled()) << "spaces are no token";
  shot("new");

  type(sheet.tokenField(), QString::fromLatin1(kBadToken));
  type(sheet.nameField(), "Work");
  // Clicked directly instead of through confirmAndWait(), because the checks below look at the
  // sheet while the listing is still under way: the button's text changes and the body is locked
  // until the answer is in.
  QTest::mouseClick(sheet.confirmButton(), Qt::LeftButton);
  EXPECT_TRUE(sheet.working());
  EXPECT_EQ(sheet.confirmButton()->text(), "Connecting\u2026");
  EXPECT_FALSE(sheet.body()->isEnabled());
  runUntil([&] { return !sheet.working(); });
  QApplication::processEvents();
  EXPECT_TRUE(sheet.error().starts_with("The credentials were turned down: ")) << sheet.error();
  EXPECT_TRUE(sheet.errorLine()->isVisible());
  EXPECT_EQ(sheet.error().find(kBadToken), std::string::npos) << "a typed secret never shows";
  EXPECT_EQ(sheet.tokenField()->text(), kBadToken) << "what was typed stays";
  EXPECT_TRUE(sheet.body()->isEnabled());
  EXPECT_TRUE(sheet.confirmButton()->isEnabled());
  // The refusal must leave no trace: no inventory and no group in the book, and no write to the
  // store behind it.
  EXPECT_TRUE(model_->book().clouds.empty());
  EXPECT_TRUE(model_->book().groups.empty());
  EXPECT_EQ(store_->writes, 0);
  shot("refused");

  type(sheet.tokenField(), QString::fromLatin1(kGoodToken));
  // Replaces "Work" with two spaces. The name counts as empty once trimmed, so the provider's name
  // is used for both the inventory and its group.
  type(sheet.nameField(), "  ");
  confirmAndWait();
  ASSERT_EQ(finished_.size(), 1u);
  ASSERT_TRUE(finished_[0]);
  const hosts::CloudInventory& added = *finished_[0];
  EXPECT_EQ(added.name, "DigitalOcean") << "an empty name is the provider's";
  ASSERT_EQ(model_->book().groups.size(), 1u);
  EXPECT_EQ(model_->book().groups[0].name, "DigitalOcean");
  EXPECT_EQ(model_->book().groups[0].colour, hosts::TileColour::ofHue(215));
  // Two hosts is what the fake lists for kGoodToken. They are in the new group as soon as the
  // sheet finishes, without a separate refresh.
  EXPECT_EQ(model_->book().hostsInGroup(added.groupID).size(), 2u);
  // The result has two layers: the outer one says whether the keyring could be read, the inner one
  // whether it holds something for this id. Both must be checked before the double dereference
  // below.
  auto kept = keychain_->credentials(added.id);
  ASSERT_TRUE(kept && kept->has_value());
  EXPECT_EQ(**kept, connect::CloudCredentials::token(kGoodToken));
  ASSERT_NE(entry(added.id), nullptr);
  // The listing made by the save counts as the inventory's first, so its entry already has a
  // listing time.
  EXPECT_TRUE(entry(added.id)->listed);
}

TEST_F(CloudSheetScreenshot, EditingWithAKeptTokenAndRemovingAfterTheQuestion) {
  const hosts::CloudInventory kept = addInventory("Production", "Production");
  // Stored before the sheet opens, so the sheet finds a token for this id and lets the field stay
  // empty.
  storeToken(kept.id, kGoodToken);
  CloudInventorySheet& sheet = open(hosts::CloudProvider::kDigitalOcean, kept);
  EXPECT_EQ(sheet.titleLabel()->text(), "Edit Production");
  EXPECT_EQ(sheet.tokenField()->placeholderText(), "Kept: type to replace");
  EXPECT_EQ(sheet.tokenField()->text(), "") << "a stored secret is never shown";
  EXPECT_EQ(sheet.confirmButton()->text(), "Save");
  // Enabled with an empty token field, because the kept token stands in for a typed one.
  EXPECT_TRUE(sheet.confirmButton()->isEnabled());
  shot("editing");
  type(sheet.nameField(), " Prod ");
  confirmAndWait();
  ASSERT_EQ(finished_.size(), 1u);
  ASSERT_TRUE(finished_[0]);
  EXPECT_EQ(finished_[0]->name, "Prod");
  // Renaming the inventory renames its group as well, with the outer spaces trimmed from both.
  EXPECT_EQ(model_->book().group(kept.groupID)->name, "Prod");
  EXPECT_EQ(model_->book().hostsInGroup(kept.groupID).size(), 2u) << "listed with the kept token";

  // Leaves the count of outcomes below to the second sheet alone.
  finished_.clear();
  // Opened with the book's present inventory: the local copy still says "Production", while the
  // question below must name "Prod". The first sheet is gone from here on.
  CloudInventorySheet& again = open(hosts::CloudProvider::kDigitalOcean, *model_->book().cloud(kept.id));
  ASSERT_NE(again.removeRow(), nullptr);
  QTest::mouseClick(again.removeRow(), Qt::LeftButton);
  ASSERT_TRUE(again.dialog().get());
  EXPECT_EQ(again.dialog().get()->title, "Remove Prod?");
  again.dialog().get()->actions.front().run("");  // Cancel
  // The action was run directly and not through a shown dialog, so the item is cleared by hand
  // before the question is asked again.
  again.dialog().clear();
  EXPECT_NE(model_->book().cloud(kept.id), nullptr);
  QTest::mouseClick(again.removeRow(), Qt::LeftButton);
  again.dialog().get()->actions.back().run("");
  ASSERT_EQ(finished_.size(), 1u);
  // An empty optional is how the sheet reports a removal.
  EXPECT_FALSE(finished_[0]);
  EXPECT_EQ(model_->book().cloud(kept.id), nullptr);
  EXPECT_EQ(model_->book().group(kept.groupID), nullptr);
  EXPECT_TRUE(model_->book().hostsInGroup(kept.groupID).empty());
  // A keyring that could not be read would leave the outer result empty, so checking it first
  // keeps a failed read from passing as a removed token.
  auto gone = keychain_->credentials(kept.id);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->has_value());
}

TEST_F(CloudSheetScreenshot, WithoutAKeptTokenEditingWaitsForOne) {
  // In the book but with no token stored, as for an inventory whose credentials are held on
  // another device.
  const hosts::CloudInventory elsewhere = addInventory("Listed Elsewhere", "Listed Elsewhere");
  CloudInventorySheet& sheet = open(hosts::CloudProvider::kDigitalOcean, elsewhere);
  EXPECT_EQ(sheet.tokenField()->placeholderText(), "dop_v1_\u2026");
  EXPECT_FALSE(sheet.confirmButton()->isEnabled());
  // One character is enough: the form asks for something typed and does not judge its shape.
  // Whether the token works is left to the listing.
  type(sheet.tokenField(), "x");
  EXPECT_TRUE(sheet.confirmButton()->isEnabled());

  // Replaces the DigitalOcean sheet, so the reference to it is dead after this line.
  CloudInventorySheet& aws = open(hosts::CloudProvider::kAws);
  EXPECT_EQ(aws.titleLabel()->text(), "Add AWS");
  EXPECT_EQ(aws.keyIDField()->placeholderText(), "AKIA\u2026");
  EXPECT_EQ(aws.secretField()->placeholderText(), "Required");
  type(aws.keyIDField(), "AKIAEXAMPLE");
  // AWS needs both halves of its credentials, so the button stays disabled until the secret is
  // typed too.
  EXPECT_FALSE(aws.confirmButton()->isEnabled()) << "a key id alone";
  type(aws.secretField(), "s3cret");
  EXPECT_TRUE(aws.confirmButton()->isEnabled());
  EXPECT_EQ(aws.tokenField(), nullptr);
}

}  // namespace
}  // namespace norvo::app_hosts
