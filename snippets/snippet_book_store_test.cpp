/*
 * Exercises the store on real files in a temporary directory: the round trip with its file mode,
 * the empty file, and the hold after an unreadable one. The hold is followed through both ways
 * out, reload() after the file is mended and startEmpty().
 */
#include "snippets/snippet_book_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/private_file.h"
#include "base/testing/temp_dir.h"

namespace norvo::snippets {
namespace {

namespace fs = std::filesystem;

// The id and times are fixed, so separate calls compare equal. The two times differ and one has a
// fraction, so a swapped or rounded value would show.
SnippetBook oneSnippet() {
  Snippet s;
  s.id = *Uuid::parse("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");
  s.text = "uptime";
  s.created = 10;
  s.modified = 20.5;
  return SnippetBook{{s}};
}

unsigned modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // The mask drops the file type bits and leaves the permissions.
  return st.st_mode & 0777;
}

// The copies set aside beside the file.
std::vector<std::string> copies(const base::testing::TempDir& dir) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    if (entry.path().filename().string().starts_with("snippets.json.unreadable-")) out.push_back(entry.path().string());
  return out;
}

TEST(SnippetBookStore, SavesPrivatelyAndLoadsWhatItSaved) {
  base::testing::TempDir dir("snippets");
  SnippetBookStore store(dir.str() + "/snippets.json");
  EXPECT_EQ(store.load(), SnippetBook{});
  ASSERT_TRUE(store.save(oneSnippet()));
  EXPECT_EQ(modeOf(store.path()), 0600u);
  EXPECT_EQ(store.load(), oneSnippet());
  EXPECT_FALSE(store.held());

  // An empty file counts as missing: nothing is set aside or held.
  dir.write("snippets.json", "");
  EXPECT_EQ(store.load(), SnippetBook{});
  EXPECT_FALSE(store.held());
  EXPECT_TRUE(copies(dir).empty());
  EXPECT_TRUE(store.save(oneSnippet()));
}

TEST(SnippetBookStore, AnUnreadableFileIsSetAsideAndNeverOverwritten) {
  base::testing::TempDir dir("snippets");
  // Valid JSON that fails in decoding, for want of an id.
  const std::string bad = R"({"snippets": [{"name": "a snippet without its id"}]})";
  const std::string path = dir.write("snippets.json", bad);
  SnippetBookStore store(path);
  EXPECT_EQ(store.load(), SnippetBook{});
  EXPECT_TRUE(store.held());

  const auto aside = copies(dir);
  // Exactly one copy, made by load() itself before any save is tried.
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(aside[0], store.copyPath());
  EXPECT_EQ(base::readFile(aside[0]).value_or(""), bad);
  EXPECT_EQ(modeOf(aside[0]), 0600u);

  auto refused = store.save(oneSnippet());
  ASSERT_FALSE(refused);
  // The refusal has to name the copy, so that the user can find it.
  EXPECT_NE(refused.error().text().find(aside[0]), std::string::npos) << refused.error().text();
  EXPECT_EQ(base::readFile(path).value_or(""), bad);

  // The user mends the file: it reads again and saves go on.
  ASSERT_TRUE(base::writePrivateFile(path, R"({"snippets": []})"));
  // The mended file was written without going through the store, so only reading it again can lift
  // the hold.
  EXPECT_EQ(store.reload(), SnippetBook{});
  EXPECT_FALSE(store.held());
  EXPECT_TRUE(store.save(oneSnippet()));

  // Or chooses to start empty.
  ASSERT_TRUE(base::writePrivateFile(path, "{not json"));
  // A fresh store, whose hold comes from its own load() of the broken text.
  SnippetBookStore again(path);
  EXPECT_EQ(again.load(), SnippetBook{});
  EXPECT_FALSE(again.save(oneSnippet()));
  // Nothing is mended this time: this call alone turns the refused save into one that replaces the
  // file.
  again.startEmpty();
  EXPECT_TRUE(again.save(oneSnippet()));
  EXPECT_EQ(again.load(), oneSnippet());
}

}  // namespace
}  // namespace norvo::snippets
