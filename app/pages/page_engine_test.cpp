// The engine loaded on demand: nothing is loaded until a page is made, and a
// module that cannot be loaded leaves each page saying why, not blank.
#include "app/pages/page_engine.h"

#include <gtest/gtest.h>

#include <QTest>

#include <dlfcn.h>

namespace norvo::app_pages {
namespace {

TEST(PageEngineModule, AModuleThatCannotServeSaysWhy) {
  struct Case {
    std::string path;
    std::string says;
  };
  // Any loaded library of this process that is not the engine's module.
  Dl_info libc{};
  ASSERT_NE(::dladdr(reinterpret_cast<void*>(&::dladdr), &libc), 0);
  for (const Case& c : {Case{"/nonexistent/norvo-page-engine.so", "the web engine could not be loaded"},
                        Case{libc.dli_fname, "has no entry point"}}) {
    const auto engine = loadPageEngine(c.path);
    ASSERT_FALSE(engine) << c.path;
    EXPECT_NE(engine.error().text().find(c.says), std::string::npos) << engine.error().text();
  }
}

TEST(PageEngineModule, PagesAskForTheEngineOnlyWhenMadeAndShowWhyItIsMissing) {
  int asked = 0;
  const base::Result<PageEngine> missing = base::fail("the web engine could not be loaded: gone");
  desks::WebPages pages;
  wirePages(pages, [&]() -> const base::Result<PageEngine>& {
    ++asked;
    return missing;
  });
  EXPECT_EQ(asked, 0) << "wiring alone loads nothing";

  auto page = pages.openAddress("https://example.org/", std::nullopt, "");
  EXPECT_GT(asked, 0);
  ASSERT_NE(page->webView(), nullptr) << "a page without a view would show a blank pane";
  EXPECT_EQ(page->problem(), "the web engine could not be loaded: gone");
  EXPECT_EQ(page->store()->identifier(), desks::WebPages::storeIdentifier("web"));
  // Try Again loads again, which clears the problem before the view answers.
  page->load();
  EXPECT_EQ(page->problem(), "the web engine could not be loaded: gone");
  bool called = false;
  page->webView()->callScript("return 1", nlohmann::json::object(), desks::PageWebView::World::kAgent,
                              [&](const desks::PageWebView::ScriptResult& result) {
                                called = true;
                                EXPECT_FALSE(result);
                              });
  EXPECT_TRUE(QTest::qWaitFor([&] { return called; }));
}

}  // namespace
}  // namespace norvo::app_pages
