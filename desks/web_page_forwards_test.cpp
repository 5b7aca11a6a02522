// The page registry over the app's real forward model and host book (the
// core's side played as its Forward events): store keys, identifiers and
// host names, numbering, a remote page following its forward through every
// state, the loopback each host's store may reach, restoring saved pages,
// and closing.
#include <gtest/gtest.h>

#include "desks/web_page.h"
#include "forwards/testing/forwards_fixture.h"

namespace norvo::desks {
namespace {

class WebPagesForwards : public forwards::testing::ForwardsTest {
 protected:
  void SetUp() override {
    ForwardsTest::SetUp();
    pages_ = std::make_unique<WebPages>(*model_, connect_);
  }
  void TearDown() override {
    pages_.reset();
    ForwardsTest::TearDown();
  }
  static const std::set<std::uint32_t>& loopbackOf(const WebPage& page) {
    return *dynamic_cast<PlainPageStore&>(*page.store()).loopback;
  }
  std::unique_ptr<WebPages> pages_;
};

TEST(PageStoreIdentifier, IsTheHashOfTheKeyAsAVersionFiveUuidText) {
  // Computed apart with Python's hashlib and uuid.UUID(bytes=…).
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"this-device", "E5647B40-BABB-5A94-9A7F-5C9A23ACE041"},
      {"web", "8603C8A8-17F7-50EB-B3E6-86F5F4622EB4"},
      {"9F1C2B3A-0000-4000-8000-0000000000AA", "82A6CF77-02B7-596D-8063-F40A9D63E226"},
      {"me@stranger.example", "D004A678-1069-5EA8-A09B-FB20C54FB343"},
      {"other@stranger.example", "DE560880-CA90-57F5-A05C-F4E9B11D303B"},
      {"me@stranger.example:2222", "54FF0C99-EDD4-5DF2-AAA1-71862D298954"},
      {"", "8EB87AD8-7FC8-5364-9C2D-AAF22CC249DC"},
  };
  for (const auto& [key, identifier] : cases) EXPECT_EQ(WebPages::storeIdentifier(key), identifier) << key;
}

TEST_F(WebPagesForwards, StoresAndNamesFollowTheHostNotItsName) {
  auto box = addHost("Box", "box");
  auto here = pages_->openPort(std::nullopt, 3000, "", "a");
  auto web = pages_->openAddress(std::nullopt, to("box"), "b");
  auto saved = pages_->openPort(to("box"), 3000, "/", "c");
  auto stranger = pages_->openPort(to("stranger.example"), 3000, "/", "d");
  auto otherPort = pages_->openPort(to("stranger.example", 2222), 3000, "/", "e");
  EXPECT_EQ(here->id(), 1u);
  EXPECT_EQ(web->id(), 2u) << "numbers run on whatever the kinds";
  EXPECT_EQ(otherPort->id(), 5u);

  EXPECT_EQ(pages_->storeKey(std::nullopt), "this-device");
  EXPECT_EQ(pages_->storeKey(to("box")), box.id.text());
  EXPECT_EQ(pages_->storeKey(to("stranger.example")), "me@stranger.example");
  EXPECT_EQ(web->store()->identifier(), WebPages::storeIdentifier("web"));
  EXPECT_EQ(saved->store()->identifier(), WebPages::storeIdentifier(box.id.text()));
  EXPECT_NE(stranger->store()->identifier(), otherPort->store()->identifier()) << "another port, another store";
  EXPECT_EQ(here->hostName(), "This computer");
  EXPECT_EQ(saved->hostName(), "Box");
  EXPECT_EQ(stranger->hostName(), "me@stranger.example");
  EXPECT_EQ(here->place(), "This computer :3000 /");

  box.label = "Renamed";
  connect_.saveHost(box);
  auto again = pages_->openPort(to("box"), 4000, "/", "f");
  EXPECT_EQ(again->hostName(), "Renamed");
  EXPECT_EQ(again->store()->identifier(), saved->store()->identifier()) << "the key is the host's id";
}

TEST_F(WebPagesForwards, ARemotePageFollowsItsForwardThroughEveryState) {
  addHost("Box", "box");
  auto page = pages_->openPort(to("box"), 3000, "/app", "saved-1");
  ASSERT_EQ(starts().size(), 1u);
  EXPECT_EQ(starts()[0].remote_port(), 3000u);
  EXPECT_EQ(page->problem(), "") << "starting";
  EXPECT_EQ(page->localAddress(), std::nullopt);
  EXPECT_TRUE(loopbackOf(*page).empty()) << "no loopback port before the forward runs";

  event(1, cv1::Forward::STATE_FAILED, 0, "");
  EXPECT_EQ(page->problem(), "Port 3000 could not be opened here.");
  model_->startForPage(to("box"), 3000, page->id());
  ASSERT_EQ(starts().size(), 2u);
  event(2, cv1::Forward::STATE_FAILED, 0, "the host refused the port");
  EXPECT_EQ(page->problem(), "the host refused the port");
  model_->startForPage(to("box"), 3000, page->id());
  event(3, cv1::Forward::STATE_RUNNING, 3001);
  EXPECT_EQ(page->problem(), "") << "running clears the problem";
  EXPECT_EQ(page->localAddress(), "http://127.0.0.1:3001/app");
  EXPECT_EQ(page->address(), "http://localhost:3000/app");
  EXPECT_EQ(loopbackOf(*page), (std::set<std::uint32_t>{3001}));

  auto second = pages_->openPort(to("box"), 3000, "/docs", "saved-2");
  EXPECT_EQ(starts().size(), 3u) << "the second page shares the forward";
  EXPECT_EQ(second->localPort(), 3001u);
  event(3, cv1::Forward::STATE_STOPPED);
  EXPECT_EQ(page->problem(), "The forward of port 3000 stopped.");
  EXPECT_EQ(second->problem(), "The forward of port 3000 stopped.");
}

TEST_F(WebPagesForwards, ClosingReleasesTheForwardOnceAndOnlyForFiledPages) {
  auto page = pages_->openPort(to("box"), 3000, "/", "saved-1");
  auto second = pages_->openPort(to("box"), 3000, "/docs", "saved-2");
  event(1, cv1::Forward::STATE_RUNNING, 3001);
  WebPage stranger(99, "x", to("box"), WebPage::Port{3000, "/"});
  pages_->close(stranger);
  pages_->close(*page);
  EXPECT_TRUE(stops().empty()) << "an unknown page and the first of two release nothing";
  EXPECT_FALSE(stranger.closed());
  pages_->close(*second);
  pages_->close(*second);
  EXPECT_EQ(stops(), std::vector<std::uint64_t>{1});
  EXPECT_TRUE(pages_->pages().empty());

  auto local = pages_->openPort(std::nullopt, 3000, "/", "saved-3");
  auto address = pages_->openAddress("https://example.org", to("box"), "saved-4");
  EXPECT_EQ(local->localAddress(), "http://localhost:3000/") << "a port here loads at once";
  EXPECT_EQ(local->loads(), 1u);
  pages_->close(*local);
  pages_->close(*address);
  EXPECT_EQ(starts().size(), 1u) << "pages here and address pages need no forward";
}

TEST_F(WebPagesForwards, RestoreMakesTheSavedKindOfPage) {
  layout::SavedPage port{.id = "p", .host = layout::SavedDestination{.host = "box", .user = "me", .port = -5, .jump = "", .forwardAgent = false},
                         .port = 3000, .path = "", .web = std::nullopt};
  auto restored = pages_->restore(port);
  EXPECT_EQ(restored->savedID(), "p");
  EXPECT_EQ(restored->path(), "/") << "an empty path opens at the root";
  ASSERT_TRUE(restored->destination());
  EXPECT_EQ(restored->destination()->port(), 0u);
  EXPECT_FALSE(restored->destination()->keeper());
  EXPECT_EQ(starts().size(), 1u);

  for (const std::string text : {"", "http://[::1"}) {
    auto page = pages_->restore({.id = "w", .host = std::nullopt, .port = 0, .path = "/", .web = text});
    EXPECT_TRUE(page->isWeb()) << text;
    EXPECT_TRUE(page->wantsAddress()) << text;
    EXPECT_EQ(page->url(), std::nullopt) << text;
  }
  auto address = pages_->restore({.id = "w", .host = std::nullopt, .port = 0, .path = "/", .web = "https://x.org/"});
  EXPECT_EQ(address->url(), "https://x.org/");
  EXPECT_FALSE(address->wantsAddress());
  EXPECT_EQ(address->savedPage(), (layout::SavedPage{.id = "w", .host = std::nullopt, .port = 0, .path = "/",
                                                     .web = "https://x.org/"}));
}

}  // namespace
}  // namespace norvo::desks
