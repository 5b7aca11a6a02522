// A page beside a shell without a web engine: the addresses it recognises,
// where each address it opens goes, what it shows and saves, and the loads
// it asks of a recording view.
#include "desks/web_page.h"

#include <gtest/gtest.h>

#include "layout/layout_json.h"

namespace norvo::desks {
namespace {

using settings::SearchEngine;

cv1::Destination webPageTestHost() {
  cv1::Destination d;
  d.set_host("box.example");
  d.set_user("ann");
  d.set_port(2222);
  d.set_jump("hop");
  d.set_forward_agent(true);
  d.set_keeper(true);
  return d;
}

// Records what the page asks of its view; "shows" an address once loaded.
struct WebPageTestView : PageWebView {
  std::optional<std::string> url() const override { return shown; }
  std::string title() const override { return {}; }
  bool isLoading() const override { return false; }
  Rect bounds() const override { return {}; }
  void goBack() override {}
  void goForward() override {}
  void reload() override { ++reloads; }
  void load(const std::string& address) override {
    loaded.push_back(address);
    shown = address;
  }
  void stop() override { ++stops; }
  void callScript(const std::string&, const nlohmann::json&, World, std::function<void(ScriptResult)>) override {}
  void snapshot(std::optional<Rect>, double, std::function<void(Snapshot)>) override {}

  std::optional<std::string> shown;
  std::vector<std::string> loaded;
  int reloads = 0;
  int stops = 0;
};

TEST(WebPageAddresses, LocalPageOfAnAddress) {
  struct Row {
    const char* address;
    std::optional<LocalPage> want;
  };
  const std::vector<Row> rows{
      {"http://localhost:3000/a%20b?x=1#f", LocalPage{3000, "/a%20b?x=1#f"}},
      {"http://localhost/", LocalPage{80, "/"}},
      {"HTTP://LocalHost:3000", LocalPage{3000, "/"}},
      {"http://127.0.0.1:8080/x?", LocalPage{8080, "/x?"}},
      {"http://0.0.0.0:5000/#", LocalPage{5000, "/#"}},
      {"http://[::1]:3000/docs", LocalPage{3000, "/docs"}},
      {"http://%6Cocalhost:4000/", LocalPage{4000, "/"}},  // the host is read decoded
      {"https://localhost:3000/", std::nullopt},
      {"http://localhost:0/", std::nullopt},
      {"http://localhost:70000/", std::nullopt},
      {"http://localhost:65535/", LocalPage{65535, "/"}},
      {"http://example.com:3000/", std::nullopt},
      {"http://localhost:3000/a b", std::nullopt},
      {"localhost:3000", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(LocalPage::of(row.address), row.want) << row.address;
}

TEST(WebPageAddresses, PagePathKeepsQueryAndFragmentEvenWhenEmpty) {
  const std::vector<std::pair<const char*, const char*>> rows{
      {"http://h:1", "/"},          {"http://h:1/", "/"},           {"http://h:1?", "/?"},
      {"http://h:1/x?", "/x?"},     {"http://h:1/x?a=b#", "/x?a=b#"}, {"http://h:1/a%20b#c", "/a%20b#c"},
  };
  for (const auto& [address, want] : rows) EXPECT_EQ(pagePath(address), want) << address;
}

TEST(WebPageAddresses, SearchAddressOfEachEngine) {
  EXPECT_EQ(searchAddress(SearchEngine::google, "a b&c"), "https://www.google.com/search?q=a%20b%26c");
  EXPECT_EQ(searchAddress(SearchEngine::duckDuckGo, "x"), "https://duckduckgo.com/?q=x");
  EXPECT_EQ(searchAddress(SearchEngine::bing, "x"), "https://www.bing.com/search?q=x");
  EXPECT_EQ(searchAddress(SearchEngine::ecosia, "x"), "https://www.ecosia.org/search?q=x");
  EXPECT_EQ(searchAddress(SearchEngine::google, ""), "https://www.google.com/search?q=");
}

TEST(WebPageAddresses, TypedAddress) {
  const std::string search = "https://www.google.com/search?q=";
  const std::vector<std::pair<const char*, std::optional<std::string>>> rows{
      {"  \n\t ", std::nullopt},
      {"localhost:3000/x?y", "http://localhost:3000/x?y"},
      {" 127.0.0.1 \n", "http://127.0.0.1"},
      {"[::1]:3000", "http://[::1]:3000"},
      {"localhost:abc", std::nullopt},  // a local name that is no address
      {"a b.com", search + "a%20b.com"},
      {"localhost:3000 docs", search + "localhost%3A3000%20docs"},
      {"foo.bar/x", "https://foo.bar/x"},
      {"Example.COM", "https://Example.COM"},
      {"foo.bar/<x>", search + "foo.bar%2F%3Cx%3E"},
      {"word", search + "word"},
      {"ftp://files.example/f", "ftp://files.example/f"},
      {"mailto:ann@example.org", search + "mailto%3Aann%40example.org"},
  };
  for (const auto& [typed, want] : rows) EXPECT_EQ(typedAddress(typed, SearchEngine::google), want) << typed;
  EXPECT_EQ(typedAddress("word", SearchEngine::duckDuckGo), "https://duckduckgo.com/?q=word");
}

TEST(WebPageRoutes, WhereEachAddressGoes) {
  WebPage here(1, "s1", std::nullopt, WebPage::Port{3000, "/"});
  here.useLocalPort(3000);
  WebPage remote(2, "s2", webPageTestHost(), WebPage::Port{3000, "/"});
  remote.useLocalPort(52000);
  WebPage web(3, "s3", std::nullopt, WebPage::Address{});
  using R = PageRoute;
  struct Row {
    const WebPage* page;
    const char* address;
    PageRoute want;
  };
  const std::vector<Row> rows{
      {&here, "http://localhost:3000/x", R::here()},
      {&here, "http://127.0.0.1:3000/docs?a", R::toPath("/docs?a")},
      {&here, "HTTP://[::1]:3000", R::toPath("/")},
      {&here, "http://localhost:8080/y", R::toLocal({8080, "/y"})},
      {&here, "https://localhost:8080/", R::here()},
      {&here, "http://example.com/", R::here()},
      {&here, "relative/x", R::here()},
      {&here, "mailto:ann@example.org", R::outside()},
      {&here, "file:///etc/passwd", R::outside()},
      {&here, "about:blank", R::here()},
      {&here, "data:text/html,<b>hi</b>", R::here()},
      {&here, "blob:http://localhost:3000/1", R::here()},
      {&here, "javascript:void(0)", R::here()},
      {&remote, "http://127.0.0.1:52000/a", R::here()},
      {&remote, "http://localhost:3000/b", R::toPath("/b")},
      {&remote, "http://localhost:52000/c", R::toPath("/c")},
      {&remote, "http://localhost:8080/", R::toLocal({8080, "/"})},
      {&web, "http://localhost:3000/", R::toLocal({3000, "/"})},
      {&web, "https://example.org/", R::here()},
  };
  for (const auto& row : rows) {
    const auto got = row.page->route(row.address);
    EXPECT_EQ(got, row.want) << row.page->id() << " " << row.address << " gave kind "
                             << static_cast<int>(got.kind) << " " << got.path << got.local.path;
  }
}

TEST(WebPageShown, AddressAndPlaceFollowTheOwnPort) {
  WebPage here(1, "s1", std::nullopt, WebPage::Port{3000, "/a"});
  EXPECT_EQ(here.localAddress(), std::nullopt);
  EXPECT_TRUE(here.onOwnPort());
  here.useLocalPort(3000);
  EXPECT_EQ(here.localAddress(), "http://localhost:3000/a");
  here.showUrl("http://localhost:3000/b?c");
  EXPECT_EQ(here.path(), "/b?c");
  EXPECT_EQ(here.address(), "http://localhost:3000/b?c");
  EXPECT_EQ(here.place(), "This computer :3000 /b?c");
  here.showUrl(std::nullopt);
  EXPECT_EQ(here.url(), "http://localhost:3000/b?c");
  here.showUrl("https://example.org/");
  EXPECT_FALSE(here.onOwnPort());
  EXPECT_EQ(here.path(), "/b?c");
  EXPECT_EQ(here.address(), "https://example.org/");
  EXPECT_EQ(here.place(), "https://example.org/");

  // A host's page shows the host's own port, and loads through its forward.
  WebPage remote(2, "s2", webPageTestHost(), WebPage::Port{3000, "/"});
  remote.useLocalPort(52000);
  remote.showUrl("http://127.0.0.1:52000/z");
  EXPECT_EQ(remote.address(), "http://localhost:3000/z");
  EXPECT_EQ(remote.place(), "ann@box.example:2222 :3000 /z") << "named by its destination key outside a book";
  EXPECT_EQ(remote.localAddress(), "http://127.0.0.1:52000/z");
  remote.showUrl("http://localhost:52000/z");
  EXPECT_FALSE(remote.onOwnPort());

  WebPage web(3, "s3", std::nullopt, WebPage::Address{});
  EXPECT_EQ(web.address(), "");
  EXPECT_EQ(web.place(), "");
  web.visit("https://example.org/x");
  EXPECT_EQ(web.address(), "https://example.org/x");
  EXPECT_EQ(web.place(), "https://example.org/x");
}

class WebPageLoads : public ::testing::Test {
 protected:
  std::shared_ptr<WebPageTestView> view_ = std::make_shared<WebPageTestView>();
  WebPage page_{1, "s1", std::nullopt, WebPage::Port{3000, "/"}};
  std::vector<LocalPage> locals_;
  std::vector<std::string> questions_, handedOut_;
  bool agree_ = true;

  void SetUp() override {
    page_.setWebView(view_);
    page_.onLocal = [this](const LocalPage& local) { locals_.push_back(local); };
    page_.confirmOutside = [this](const std::string& question, const std::string& address,
                                  std::function<void(bool)> answer) {
      questions_.push_back(question + " " + address);
      answer(agree_);
    };
    page_.openOutside = [this](const std::string& address) { handedOut_.push_back(address); };
  }
};

TEST_F(WebPageLoads, FirstLoadReloadAndTheSameLocalPort) {
  page_.load();
  EXPECT_TRUE(view_->loaded.empty()) << "no target before the local port";
  page_.setProblem("refused");
  page_.reload();
  EXPECT_EQ(page_.problem(), "refused");
  page_.useLocalPort(3000);
  EXPECT_EQ(view_->loaded, std::vector<std::string>{"http://localhost:3000/"});
  EXPECT_EQ(page_.problem(), "");
  page_.useLocalPort(3000);
  page_.reload();
  EXPECT_EQ(view_->loaded.size(), 1u) << "the same port while shown loads nothing";
  EXPECT_EQ(view_->reloads, 1);
  page_.useLocalPort(3001);
  EXPECT_EQ(view_->loaded.back(), "http://localhost:3001/");
}

TEST_F(WebPageLoads, NavigationsGoWhereTheirRouteSays) {
  page_.useLocalPort(3000);
  EXPECT_EQ(page_.decideNavigation("http://127.0.0.1:3000/docs", true), NavigationPolicy::kCancel);
  EXPECT_EQ(page_.path(), "/docs");
  EXPECT_EQ(view_->loaded.back(), "http://localhost:3000/docs");
  EXPECT_EQ(page_.decideNavigation("http://127.0.0.1:3000/frame", false), NavigationPolicy::kAllow);
  EXPECT_EQ(page_.decideNavigation(std::nullopt, true), NavigationPolicy::kAllow);
  EXPECT_EQ(page_.decideNavigation("http://localhost:8080/x", true), NavigationPolicy::kCancel);
  EXPECT_EQ(locals_, (std::vector<LocalPage>{{8080, "/x"}}));
  EXPECT_EQ(page_.decideNavigation("about:blank", true), NavigationPolicy::kAllow);

  const auto loads = view_->loaded.size();
  page_.openNewWindow("https://example.org/new");
  EXPECT_EQ(view_->loaded.size(), loads + 1);
  EXPECT_EQ(view_->loaded.back(), "https://example.org/new");
  page_.openNewWindow(std::nullopt);
  EXPECT_EQ(view_->loaded.size(), loads + 1);
}

TEST_F(WebPageLoads, OutsideAddressesAreConfirmedAndFilesNeverLeave) {
  EXPECT_EQ(page_.decideNavigation("mailto:ann@example.org", true), NavigationPolicy::kCancel);
  EXPECT_EQ(questions_, std::vector<std::string>{
                            "Open this mailto: address in another application? mailto:ann@example.org"});
  EXPECT_EQ(handedOut_, std::vector<std::string>{"mailto:ann@example.org"});
  agree_ = false;
  page_.openNewWindow("tel:123");
  EXPECT_EQ(questions_.size(), 2u);
  EXPECT_EQ(handedOut_.size(), 1u);
  agree_ = true;
  EXPECT_EQ(page_.decideNavigation("FILE:///etc/passwd", true), NavigationPolicy::kCancel);
  EXPECT_EQ(questions_.size(), 2u);
  EXPECT_EQ(handedOut_.size(), 1u);
  EXPECT_NE(page_.problem().find("FILE:///etc/passwd"), std::string::npos) << page_.problem();
}

TEST_F(WebPageLoads, TypedTextGoesByItsRoute) {
  page_.useLocalPort(3000);
  page_.go("127.0.0.1:3000", SearchEngine::google);
  EXPECT_EQ(page_.path(), "/");
  page_.go("localhost:3000/a b", SearchEngine::google);  // a space: a search
  EXPECT_EQ(page_.url(), "https://www.google.com/search?q=localhost%3A3000%2Fa%20b");
  page_.go("localhost:9000/q", SearchEngine::google);
  EXPECT_EQ(locals_, (std::vector<LocalPage>{{9000, "/q"}}));
  page_.go("   ", SearchEngine::google);
  page_.go("mailto:x@y.z", SearchEngine::google);  // no "://": its host word is "mailto"
  EXPECT_EQ(view_->loaded.back(), "https://www.google.com/search?q=mailto%3Ax%40y.z");
  EXPECT_TRUE(handedOut_.empty());
}

TEST(WebPageConsole, KeepsTheNewest500) {
  WebPage page(1, "s1", std::nullopt, WebPage::Address{});
  for (int i = 1; i <= 501; ++i) page.addConsoleLine({"log", std::to_string(i), "", {}});
  ASSERT_EQ(page.console().size(), WebPage::kConsoleLimit);
  EXPECT_EQ(page.console().front().text, "2");
  EXPECT_EQ(page.console().back().text, "501");
}

TEST(WebPageConsole, LinesOfMessages) {
  const auto arrival = std::chrono::system_clock::time_point(std::chrono::seconds(5));
  EXPECT_EQ(consoleLineOf(nlohmann::json::array({1}), arrival), std::nullopt);
  EXPECT_EQ(consoleLineOf("text", arrival), std::nullopt);
  const auto bare = consoleLineOf(nlohmann::json::object({{"time", "soon"}, {"text", 3}}), arrival);
  EXPECT_EQ(bare, (PageConsoleLine{"log", "", "", arrival}));
  const auto full = consoleLineOf(
      {{"time", 1500.0}, {"level", "warn"}, {"text", "hi"}, {"source", "a.js:3"}, {"extra", true}}, arrival);
  EXPECT_EQ(full, (PageConsoleLine{"warn", "hi", "a.js:3",
                                   std::chrono::system_clock::time_point(std::chrono::milliseconds(1500))}));
}

TEST(WebPageSaved, RoundTripsThroughTheLayoutJson) {
  WebPage remote(1, "port-page", webPageTestHost(), WebPage::Port{3000, "/docs?x"});
  WebPage web(2, "web-page", std::nullopt, WebPage::Address{"https://example.org/"});
  WebPage blank(3, "blank-page", std::nullopt, WebPage::Address{});
  const layout::SavedPage saved = remote.savedPage();
  ASSERT_TRUE(saved.host);
  EXPECT_EQ(*saved.host, (layout::SavedDestination{"box.example", "ann", 2222, "hop", true}));
  EXPECT_EQ(saved.web, std::nullopt);
  EXPECT_EQ(web.savedPage().web, "https://example.org/");
  EXPECT_EQ(blank.savedPage().web, "");
  for (const WebPage* page : {&remote, &web, &blank}) {
    layout::SavedTab tab;
    tab.root.page = page->savedPage();
    tab.focus = page->savedID();
    const auto back = layout::savedTabFromJson(layout::savedTabJson(tab));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->root.page, page->savedPage()) << page->savedID();
  }
}

}  // namespace
}  // namespace norvo::desks
