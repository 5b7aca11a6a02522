// The page registry over the app's forwards: a page of a host's port opens a
// forward for itself and follows its local port, and closing it releases
// the forward, which stops with its last page; pages of this computer's
// ports and address pages ask for none.
#include <gtest/gtest.h>

#include "desks/web_page.h"
#include "forwards/testing/forwards_fixture.h"

namespace norvo::desks {
namespace {

class WebPagesForwards : public forwards::testing::ForwardsTest {
 protected:
  void SetUp() override {
    ForwardsTest::SetUp();
    pages_ = std::make_unique<WebPages>();
    pages_->useForwards(*model_);
  }
  void TearDown() override {
    pages_.reset();
    ForwardsTest::TearDown();
  }
  std::unique_ptr<WebPages> pages_;
};

TEST_F(WebPagesForwards, AHostsPortPageHoldsAForwardUntilItCloses) {
  auto page = pages_->openPort(to("box"), 3000, "/", "saved-1");
  ASSERT_EQ(starts().size(), 1u);
  EXPECT_EQ(starts()[0].remote_port(), 3000u);
  EXPECT_EQ(model_->forward(page->id())->id, 1u);
  EXPECT_EQ(page->localPort(), 0u);
  event(1, cv1::Forward::STATE_RUNNING, 3001);
  EXPECT_EQ(page->localPort(), 3001u);
  EXPECT_EQ(page->localAddress(), "http://127.0.0.1:3001/");
  EXPECT_EQ(page->address(), "http://localhost:3000/");

  auto second = pages_->openPort(to("box"), 3000, "/docs", "saved-2");
  EXPECT_EQ(starts().size(), 1u) << "the second page shares the forward";
  EXPECT_EQ(second->localPort(), 3001u);
  pages_->close(*page);
  EXPECT_TRUE(stops().empty());
  pages_->close(*second);
  pages_->close(*second);  // a second close releases nothing more
  EXPECT_EQ(stops(), std::vector<std::uint64_t>{1});
}

TEST_F(WebPagesForwards, PagesOfThisComputerAndAddressPagesNeedNoForward) {
  auto local = pages_->openPort(std::nullopt, 3000, "/", "saved-1");
  auto address = pages_->openAddress("https://example.org", to("box"), "saved-2");
  pages_->close(*local);
  pages_->close(*address);
  EXPECT_TRUE(starts().empty());
  EXPECT_TRUE(stops().empty());
}

}  // namespace
}  // namespace norvo::desks
