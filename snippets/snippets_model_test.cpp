#include "snippets/snippets_model.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "base/private_file.h"
#include "base/testing/temp_dir.h"
#include "platform/system_log.h"

namespace norvo::snippets {
namespace {
// Beside the library's own tests in one unity batch: its helpers keep to this name.
namespace model_test {

Uuid idOf(int n) { return *Uuid::parse("00000000-0000-0000-0000-0000000000" + std::to_string(10 + n)); }
Uuid hostID(int n) { return *Uuid::parse("AAAAAAAA-0000-0000-0000-0000000000" + std::to_string(10 + n)); }

Snippet snippet(int n, double order, std::vector<SnippetHost> hosts = {}) {
  Snippet s;
  s.id = idOf(n);
  s.text = "echo " + std::to_string(n);
  s.order = order;
  s.hosts = std::move(hosts);
  s.created = s.modified = 100 + n;
  return s;
}

std::vector<double> orders(const SnippetBook& book) {
  std::vector<double> out;
  for (const auto& s : book.snippets) out.push_back(s.order);
  return out;
}

// Every line the model logs, while the test runs.
class LogCapture {
 public:
  LogCapture() {
    previous_ = platform::setSystemLogSink([this](platform::SystemLogLevel, std::string_view, std::string_view,
                                                  std::string_view text) { lines.emplace_back(text); });
  }
  ~LogCapture() { platform::setSystemLogSink(std::move(previous_)); }
  std::vector<std::string> lines;

 private:
  platform::SystemLogSink previous_;
};

// One operation on a model over a book of two snippets (orders 1 and 2; the
// second for saved host 1), and what it must leave: the book's orders, how
// many saves it made and how often it announced a local change.
struct Case {
  std::string name;
  std::function<void(SnippetsModel&)> act;
  std::vector<double> orders;
  int saves;
  int announced;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"a new snippet goes last", [](SnippetsModel& m) { m.put(snippet(3, 0)); }, {1, 2, 3}, 1, 1},
      {"an edited snippet keeps its place",
       [](SnippetsModel& m) {
         Snippet s = *m.book().snippet(idOf(1));
         s.text = "edited";
         m.put(s);
       },
       {1, 2}, 1, 1},
      {"a removal", [](SnippetsModel& m) { m.remove(idOf(1)); }, {2}, 1, 1},
      {"an unknown id is still saved and announced", [](SnippetsModel& m) { m.remove(idOf(9)); }, {1, 2}, 1, 1},
      {"a move to the front", [](SnippetsModel& m) { m.move(idOf(2), idOf(1), ""); }, {0.5, 1}, 1, 1},
      {"a move in front of itself", [](SnippetsModel& m) { m.move(idOf(1), idOf(1), ""); }, {1, 2}, 1, 1},
      {"what sync brought is saved once and not announced",
       [](SnippetsModel& m) { m.applySynced({snippet(4, 7), snippet(5, 0.5)}, {idOf(1), idOf(8)}); }, {0.5, 2, 7}, 1, 0},
      {"forgetting a host no snippet names writes nothing",
       [](SnippetsModel& m) { m.forgetHosts({hostID(9)}); }, {1, 2}, 0, 0},
      {"forgetting a named host", [](SnippetsModel& m) { m.forgetHosts({hostID(9), hostID(1)}); }, {1, 2}, 1, 1},
  };
  return table;
}

SnippetBook twoSnippets() { return SnippetBook{{snippet(1, 1), snippet(2, 2, {SnippetHost::saved(hostID(1))})}}; }

TEST(SnippetsModel, EveryChangeIsSavedAndOnlyLocalOnesAreAnnounced) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    base::testing::TempDir dir("nv-snippets-model");
    const std::string path = (dir.path() / "snippets.json").string();
    ASSERT_TRUE(SnippetBookStore(path).save(twoSnippets()));
    const auto written = std::filesystem::last_write_time(path) - std::chrono::hours(1);
    std::filesystem::last_write_time(path, written);
    SnippetsModel model(path);
    int announced = 0, notified = 0;
    model.onChange = [&] { ++announced; };
    auto watch = model.subscribe([&] { ++notified; });
    c.act(model);
    EXPECT_EQ(orders(model.book()), c.orders);
    EXPECT_EQ(announced, c.announced);
    EXPECT_EQ(notified > 0, c.saves > 0) << "views hear of what changes";
    if (c.saves > 0) EXPECT_EQ(SnippetBookStore(path).load(), model.book());
    else EXPECT_EQ(std::filesystem::last_write_time(path), written) << "not written";
  }
}

// The data folder became a regular file after the start (tests run as
// root, so a mode would not stop them), so no save can succeed: each attempt
// is logged once, the change stays in memory and is still announced.
TEST(SnippetsModel, AnUnwritableFolderLogsEachSaveAndKeepsTheChange) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    base::testing::TempDir dir("nv-snippets-model");
    const std::string data = (dir.path() / "data").string();
    std::filesystem::create_directory(data);
    SnippetsModel model(data + "/snippets.json");
    model.applySynced(twoSnippets().snippets, {});
    std::filesystem::remove_all(data);
    dir.write("data", "not a folder");
    LogCapture log;
    int announced = 0;
    model.onChange = [&] { ++announced; };
    c.act(model);
    EXPECT_EQ(orders(model.book()), c.orders);
    EXPECT_EQ(announced, c.announced);
    ASSERT_EQ(log.lines.size(), static_cast<std::size_t>(c.saves));
    for (const auto& line : log.lines) EXPECT_TRUE(line.starts_with(kSnippetsNotSaved)) << line;
  }
}

TEST(SnippetsModel, NewSnippetsNumberFromOneAndAnEditStampsTheTime) {
  base::testing::TempDir dir("nv-snippets-model");
  SnippetsModel model((dir.path() / "snippets.json").string());
  model.put(snippet(1, 0));
  model.put(snippet(2, 0));
  EXPECT_EQ(orders(model.book()), (std::vector<double>{1, 2}));
  EXPECT_GT(model.book().snippet(idOf(1))->modified, 1000.0) << "stamped now, not kept from the editor";
}

// An unreadable file is kept: while held nothing is written and the book
// lives in memory; the user reads the mended file again or starts afresh.
TEST(SnippetsModel, AHeldFileIsWrittenOnlyOnceTheUserChooses) {
  base::testing::TempDir dir("nv-snippets-model");
  const std::string path = dir.write("snippets.json", "{ not json");
  SnippetsModel model(path);
  ASSERT_TRUE(model.held());
  int announced = 0;
  model.onChange = [&] { ++announced; };
  {
    LogCapture log;
    model.put(snippet(1, 0));
    EXPECT_EQ(log.lines.size(), 1u);
  }
  EXPECT_EQ(base::readFile(path).value_or(""), "{ not json");
  auto dialog = model.heldDialog();
  ASSERT_TRUE(dialog);
  ASSERT_EQ(dialog->actions.size(), 2u);
  EXPECT_EQ(dialog->actions[0].title, "Start With No Snippets");
  EXPECT_EQ(dialog->actions[1].title, "Read Again");

  dialog->actions[1].run("");  // still unreadable: the book in memory stays
  EXPECT_TRUE(model.held());
  EXPECT_NE(model.book().snippet(idOf(1)), nullptr);

  dialog->actions[0].run("");
  EXPECT_FALSE(model.held());
  EXPECT_EQ(SnippetBookStore(path).load(), model.book());
  EXPECT_FALSE(model.heldDialog());

  ASSERT_TRUE(SnippetBookStore(path).save(twoSnippets()));
  base::testing::TempDir other("nv-snippets-model");
  const std::string otherPath = other.write("snippets.json", "[");
  SnippetsModel mended(otherPath);
  ASSERT_TRUE(SnippetBookStore(otherPath + ".good").save(twoSnippets()));
  std::filesystem::rename(otherPath + ".good", otherPath);
  mended.heldDialog()->actions[1].run("");
  EXPECT_FALSE(mended.held());
  EXPECT_EQ(mended.book(), twoSnippets());
}

}  // namespace model_test
}  // namespace
}  // namespace norvo::snippets
