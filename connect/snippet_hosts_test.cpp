#include "connect/snippet_hosts.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "connect/testing/model_fixture.h"

namespace norvo::connect {
namespace {

using testing::destinationOf;
using testing::savedHost;

class SnippetHosts : public testing::ModelTest {
 protected:
  static snippets::Snippet snippet(int n, std::vector<snippets::SnippetHost> hosts) {
    snippets::Snippet s;
    s.id = hosts::testing::idOf(n, 7);
    s.name = fmt::format("s{}", n);
    s.text = "true";
    s.order = n;
    s.hosts = std::move(hosts);
    return s;
  }
  std::vector<std::string> names(const session::TerminalHandle* terminal) const {
    std::vector<std::string> out;
    for (const auto& s : snippetsFor(book_, terminal, *model_)) out.push_back(s.name);
    return out;
  }

  hosts::SavedHost db1_ = savedHost(1, "db1.example", "ann");
  snippets::SnippetBook book_;
};

// A saved host matches by id only; a host outside the book by its exact
// name; a shell here and no shell get the snippets for every host.
TEST_F(SnippetHosts, TheHostRuleOverTheRealConnectModel) {
  hosts::HostBook book;
  book.hosts = {db1_};
  make(book);
  using H = snippets::SnippetHost;
  book_ = snippets::SnippetBook{{snippet(1, {}), snippet(2, {H::saved(db1_.id)}), snippet(3, {H::named("db1.example")}),
                                 snippet(4, {H::named("DB1")}), snippet(5, {H::named("db1")})}};
  auto terminal = [](std::optional<cv1::Destination> d) { return std::make_shared<session::TerminalHandle>(1, d); };
  struct Row {
    std::string what;
    std::shared_ptr<session::TerminalHandle> terminal;
    std::vector<std::string> names;
  } rows[] = {
      {"the saved host, never by its name", terminal(destinationOf("db1.example", "ann")), {"s1", "s2"}},
      {"a host outside the book, case kept", terminal(destinationOf("db1")), {"s1", "s5"}},
      {"another case is another name", terminal(destinationOf("Db1")), {"s1"}},
      {"a shell on this computer", terminal(std::nullopt), {"s1"}},
      {"no terminal", nullptr, {"s1"}},
  };
  for (const Row& row : rows) EXPECT_EQ(names(row.terminal.get()), row.names) << row.what;
}

TEST_F(SnippetHosts, TheSummaryNamesRemovedHostsAndNamedOnes) {
  hosts::HostBook book;
  book.hosts = {db1_, savedHost(2, "web.example")};
  make(book);
  using H = snippets::SnippetHost;
  const auto gone = savedHost(2, "web.example");
  EXPECT_EQ(hostsSummary(snippet(1, {}), *model_), "All hosts");
  EXPECT_EQ(hostsSummary(snippet(1, {H::saved(db1_.id), H::saved(gone.id), H::named("db1")}), *model_), "h1, h2, db1");
  model_->removeHost(gone);
  EXPECT_EQ(hostsSummary(snippet(1, {H::saved(gone.id), H::named("db1")}), *model_), "a removed host, db1");
}

}  // namespace
}  // namespace norvo::connect
