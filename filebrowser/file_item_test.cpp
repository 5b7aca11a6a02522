// FileItem's fields and derived values, the sort keys' names, and the two
// comparisons of names.
#include <gtest/gtest.h>

#include "base/byte_names.h"
#include "filebrowser/content_types.h"
#include "filebrowser/file_item.h"
#include "filebrowser/name_order.h"

namespace norvo::filebrowser {
namespace {

// The entry's folder comes from one of two places: the argument when the entry names none, the
// entry's own `dir` when it does.
TEST(FileItem, MadeFromACoreEntryInItsFolderOrTheEntrysOwn) {
  cv1::FileEntry e;
  e.set_name("notes.txt");
  e.set_link(true);
  e.set_link_target("../n.txt");
  e.set_broken(true);
  e.set_size(42);
  e.set_modified(1'700'000'000);
  // The mode carries the file type above the nine permission bits: of 0100644 only 644 is spelled
  // out, as rw-r--r--.
  e.set_mode(0100644);
  // The folder ends in a slash here and in none below; either way the path gets exactly one
  // between folder and name.
  FileItem item = FileItem::fromEntry(e, "/home/ann/");
  EXPECT_EQ(item.path, "/home/ann/notes.txt");
  EXPECT_EQ(item.name, "notes.txt");
  EXPECT_TRUE(item.link && item.broken && !item.folder);
  EXPECT_EQ(item.linkTarget, "../n.txt");
  EXPECT_EQ(item.size, 42);
  EXPECT_EQ(item.modified.time_since_epoch().count(), 1'700'000'000);
  EXPECT_EQ(item.permissions(), "rw-r--r--");
  EXPECT_FALSE(item.trashedAt) << "no record: no deletion time";

  e.set_dir("/srv/Trash/files");
  e.set_trashed_from("/srv/notes.txt");
  e.set_trashed_at(1'700'000'500);
  // The entry's own folder wins over the argument, so `/home/ann` here and `/x` below leave no
  // trace in the item.
  item = FileItem::fromEntry(e, "/home/ann");
  EXPECT_EQ(item.path, "/srv/Trash/files/notes.txt");
  EXPECT_EQ(item.trashedFrom, "/srv/notes.txt");
  ASSERT_TRUE(item.trashedAt);
  EXPECT_EQ(item.trashedAt->time_since_epoch().count(), 1'700'000'500);
  EXPECT_EQ(FileItem::fromEntry(e, "/x"), item) << "equality over every field";
  e.set_size(43);
  EXPECT_NE(FileItem::fromEntry(e, "/x"), item);
  EXPECT_EQ(joinPath("/", "etc"), "/etc");
}

// A name that is not UTF-8 arrives in the form that keeps its bytes: the
// item reads with U+FFFD, and its path hands the form back, so two items
// that read alike stay two.
TEST(FileItem, ANameThatIsNotUtf8ReadsWithReplacementAndKeepsItsPath) {
  // The byte E9 alone is not valid UTF-8, while EF BF BD is a real U+FFFD in a valid name. Both
  // read the same, so only the paths can tell the two files apart.
  cv1::FileEntry latin, real;
  latin.set_name(base::escapeBytes("caf\xe9.txt"));
  real.set_name("caf\xef\xbf\xbd.txt");
  const FileItem a = FileItem::fromEntry(latin, base::escapeBytes("/srv/d\xe9"));
  const FileItem b = FileItem::fromEntry(real, base::escapeBytes("/srv/d\xe9"));
  EXPECT_EQ(a.name, "caf\xef\xbf\xbd.txt");
  EXPECT_EQ(b.name, a.name);
  EXPECT_NE(a.path, b.path);
  EXPECT_EQ(base::unescapeBytes(a.path), "/srv/d\xe9/caf\xe9.txt");
  EXPECT_EQ(base::unescapeBytes(b.path), "/srv/d\xe9/caf\xef\xbf\xbd.txt");
}

TEST(FileItem, PermissionsArchivesAndContentTypes) {
  // Bits above the lowest nine change nothing: 07777 reads like 0777, and 040700, a folder's mode,
  // like 0700.
  for (auto [mode, text] : {std::pair{0755u, "rwxr-xr-x"}, {040700u, "rwx------"}, {0u, "---------"},
                            {07777u, "rwxrwxrwx"}, {0421u, "r---w---x"}}) {
    FileItem item;
    item.mode = mode;
    EXPECT_EQ(item.permissions(), text) << std::oct << mode;
  }
  struct Case {
    const char* name;
    bool folder;
    bool archive;
  };
  // An archive needs a name before its extension, so `.zip` and `tar.gz` are none. A lone `.gz`
  // does not count either, case is ignored, and a folder is no archive whatever its name.
  for (const Case& c : {Case{"Backup.TAR.GZ", false, true}, {"x.zip", true, false}, {".zip", false, false},
                        {"a.tgz", false, true}, {"a.tar.zst", false, true}, {"a.gz", false, false},
                        {"tar.gz", false, false}, {"a.TBZ2", false, true}, {"a.txz", false, true}}) {
    FileItem item;
    item.name = c.name;
    item.folder = c.folder;
    EXPECT_EQ(item.isArchive(), c.archive) << c.name;
  }
  FileItem item;
  item.name = "photo.PNG";
  EXPECT_EQ(item.contentType(), "image/png") << "by the name only, the file need not exist";
  item.name = "site.tar.gz";
  EXPECT_EQ(item.contentType(), "application/x-compressed-tar") << "the longest extension wins";
  item.name = "README";
  EXPECT_EQ(item.contentType(), kPlainData);
  item.folder = true;
  EXPECT_EQ(item.contentType(), kFolderType);
}

TEST(FileItem, SortKeysAndScopesByTheirRawValues) {
  // Each sort key must come back from its own raw value, or a key written as text would be read as
  // another.
  for (FileSort sort : kFileSorts) EXPECT_EQ(fileSort(rawValue(sort)), sort);
  EXPECT_EQ(rawValue(FileSort::kLocation), "location");
  EXPECT_EQ(rawValue(FileSearchScope::kSubfolders), "subfolders");
  EXPECT_EQ(fileSearchScope("folder"), FileSearchScope::kFolder);
  // Raw values are matched with their case, and an unknown one gives no key.
  EXPECT_FALSE(fileSort("Name"));
}

TEST(NameOrder, LocalizedIgnoresCaseAndCountsDigitsPlainGoesByCodePoint) {
  // The digits count as a number, 9 before 10; `plainLess` below compares the characters, where 1
  // comes before 9.
  EXPECT_TRUE(localizedLess("file9", "file10"));
  EXPECT_TRUE(localizedLess("a", "B"));
  EXPECT_TRUE(localizedLess("alpha", "Zeta"));
  // Neither name is less than the other, in both directions, so a sort treats them as equal.
  EXPECT_FALSE(localizedLess("Name", "name")) << "case alone makes no order";
  EXPECT_FALSE(localizedLess("name", "Name"));
  EXPECT_TRUE(plainLess("file10", "file9"));
  // Z is 0x5A and a is 0x61, so by code point capitals come before small letters.
  EXPECT_TRUE(plainLess("Zeta", "alpha"));
  EXPECT_TRUE(plainLess("B", "a"));
  EXPECT_FALSE(plainLess("same", "same"));
  // A precomposed é and e with a combining accent are one name.
  EXPECT_FALSE(plainLess("caf\xC3\xA9", "cafe\xCC\x81"));
  EXPECT_FALSE(plainLess("cafe\xCC\x81", "caf\xC3\xA9"));
  // Folding reaches beyond ASCII: C3 84 is Ä and becomes C3 A4, ä.
  EXPECT_EQ(folded("\xC3\x84rger.TXT"), "\xC3\xA4rger.txt");
}

}  // namespace
}  // namespace norvo::filebrowser
