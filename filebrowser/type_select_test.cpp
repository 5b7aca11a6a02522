// Runs of typed characters on a clock the test sets, and the item a typed
// text picks.
#include "filebrowser/type_select.h"

#include <gtest/gtest.h>

namespace norvo::filebrowser {
namespace {

using namespace std::chrono_literals;
using TypeSelectClock = TypeSelectRun::Clock;

TEST(TypeSelectRunTest, KeyPressesWithinASecondMakeOneRun) {
  const TypeSelectClock::time_point t0{100s};
  // `at` counts from t0, not from the press before.
  struct Press {
    std::string characters;
    std::chrono::milliseconds at;
    std::optional<std::string> answer;
  };
  struct Case {
    const char* what;
    std::vector<Press> presses;
  };
  // The pause runs from the last accepted press: "d" at 1301 ms comes 1001 ms after "e" at 300 ms
  // and starts anew, while a gap of exactly 1000 ms continues. In the case with symbols the
  // refused keys leave the run alone, so "b" at 40 ms still joins the "a" typed at 0 ms.
  const Case cases[] = {
      {"r then e", {{"r", 0ms, "r"}, {"e", 300ms, "re"}}},
      {"a pause over a second starts again", {{"r", 0ms, "r"}, {"e", 300ms, "re"}, {"d", 1301ms, "d"}}},
      {"exactly a second still continues", {{"r", 0ms, "r"}, {"e", 1000ms, "re"}}},
      {"a hyphen first answers nothing", {{"-", 0ms, std::nullopt}, {"m", 10ms, "m"}}},
      {"m, y, hyphen", {{"m", 0ms, "m"}, {"y", 100ms, "my"}, {"-", 200ms, "my-"}}},
      {"a space continues a run", {{"a", 0ms, "a"}, {" ", 100ms, "a "}, {"b", 200ms, "a b"}}},
      {"punctuation after a pause is not for us", {{"a", 0ms, "a"}, {".", 2s, std::nullopt}}},
      {"symbols and controls never count", {{"a", 0ms, "a"}, {"+", 10ms, std::nullopt}, {"\t", 20ms, std::nullopt},
                                            {"\xEF\x9C\x80", 30ms, std::nullopt}, {"b", 40ms, "ab"}}},
      {"empty characters answer nothing", {{"", 0ms, std::nullopt}}},
      {"digits and other scripts start runs", {{"9", 0ms, "9"}, {"é", 10ms, "9é"}, {"ж", 5s, "ж"}}},
      // "\b" stands for Backspace: it takes back a whole character of a run that goes on.
      {"Backspace takes back a character", {{"r", 0ms, "r"}, {"é", 100ms, "ré"}, {"\b", 200ms, "r"}, {"e", 300ms, "re"}}},
      {"Backspace down to nothing", {{"r", 0ms, "r"}, {"\b", 100ms, ""}, {"\b", 200ms, std::nullopt}}},
      {"Backspace after the pause is the view's", {{"r", 0ms, "r"}, {"\b", 1500ms, std::nullopt}}},
  };
  for (const auto& c : cases) {
    // A new run for each case, so no text or time carries over.
    TypeSelectRun run;
    for (const auto& p : c.presses) {
      // Backspace goes to takeBack and never to add, which would refuse it as a control character.
      const auto answer = p.characters == "\b" ? run.takeBack(t0 + p.at) : run.add(p.characters, t0 + p.at);
      EXPECT_EQ(answer, p.answer) << c.what << ": " << p.characters;
    }
  }
}

TEST(TypeSelectRunTest, TheTypedTextPicksByNameOrder) {
  // Sets just the path and the name; the index reads nothing but the name.
  auto items = [](std::vector<std::string> names) {
    std::vector<FileItem> out;
    for (auto& n : names) {
      FileItem item;
      item.path = "/d/" + n;
      item.name = n;
      out.push_back(std::move(item));
    }
    return out;
  };
  struct Case {
    std::vector<std::string> names;
    std::string typed;
    std::string picked;
  };
  // The first three lists sort as alpha, Beta, beta2. No name starts with "alz", and the first to
  // sort after it is Beta; nothing sorts after "c", so the last item is picked. "file" leads to
  // file9 because numbers in names compare by value, which puts 9 before 10.
  const Case cases[] = {
      {{"beta2", "alpha", "Beta"}, "b", "Beta"},
      {{"beta2", "alpha", "Beta"}, "alz", "Beta"},
      {{"beta2", "alpha", "Beta"}, "c", "beta2"},
      {{"notes", "report.pdf", "readme", "zeta"}, "re", "readme"},
      {{"Ärger", "apfel", "Été"}, "ar", "Ärger"},
      {{"Ärger", "apfel", "Été"}, "ete", "Été"},
      {{"my-notes", "my notes", "mz"}, "my-", "my-notes"},
      {{"file10", "file9"}, "file", "file9"},
  };
  for (const auto& c : cases) {
    const auto list = items(c.names);
    const auto picked = typeSelectPick(list, c.typed);
    ASSERT_TRUE(picked) << c.typed;
    // The pick is an index into the list as given, not into the sorted order.
    EXPECT_EQ(list[*picked].name, c.picked) << c.typed;
  }
  // A list with items always yields a pick, so none is left for the empty list.
  EXPECT_EQ(typeSelectPick({}, "a"), std::nullopt);
}

}  // namespace
}  // namespace norvo::filebrowser
