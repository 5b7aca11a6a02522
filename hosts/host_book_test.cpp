// Reading and writing "hosts.json", and the store that keeps it.
#include "hosts/host_book.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "base/json.h"
#include "base/private_file.h"
#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"
#include "hosts/host_book_store.h"
#include "hosts/testing/sample_book.h"

namespace norvo::hosts {
namespace {

namespace fs = std::filesystem;
using testing::idOf;
using testing::sampleBook;

// Given in lower case, while `text()` answers in upper case, so reading this id and asking for its
// text also covers the change of case.
constexpr const char* kId = "00112233-4455-6677-8899-aabbccddeeff";

// A book holding one member, given as JSON text.
base::Result<HostBook> readWith(const std::string& member) { return readHostBook("{" + member + "}"); }

// Gives the "hosts" member without the outer braces, which `readWith` adds, so a caller can append
// further top-level members. The comma goes in only when there are members: `hostWith("")` gives a
// host holding nothing but its id, not an object with a trailing comma.
std::string hostWith(const std::string& members) {
  return std::string(R"("hosts":[{"id":")") + kId + "\"" + (members.empty() ? "" : "," + members) + "}]";
}

// Serves checks of which members are there and what they hold. Their order in the text is checked
// by position and through `parseOrderedJson` instead.
base::Json written(const HostBook& book) { return base::parseJson(writeHostBook(book)).value(); }

// The id is the one member a host cannot do without. A missing date reads as the start of 1970
// here, while a device without `modified` gets `distantPast`.
TEST(HostBookJson, HostHoldingOnlyAnIdTakesEveryDefault) {
  auto book = readWith(hostWith(""));
  ASSERT_TRUE(book) << book.error().text();
  ASSERT_EQ(book->hosts.size(), 1u);
  const SavedHost& h = book->hosts[0];
  SavedHost expected;
  expected.id = *Uuid::parse(kId);
  EXPECT_EQ(h, expected);
  EXPECT_EQ(h.created, Date::fromUnix(0));
  EXPECT_EQ(h.connection, HostConnection::kSsh);
  EXPECT_EQ(h.id.text(), "00112233-4455-6677-8899-AABBCCDDEEFF");
}

// In these cases a value of the wrong JSON type fails the read, save for a colour, which falls
// back. An unknown word also falls back for a host's kind and connection, but fails for a cloud
// provider or a team role. A port may be written as 22.0 but not as 22.5. Unknown members are
// skipped, and null counts as absent.
TEST(HostBookJson, LenientAndStrictMembers) {
  struct Case {
    const char* name;
    std::string member;
    bool reads;
  } cases[] = {
      {"host without id", R"("hosts":[{"label":"x"}])", false},
      {"host id not a uuid", R"("hosts":[{"id":"nope"}])", false},
      {"kind as number", hostWith(R"("kind":3)"), false},
      {"kind of wrong case", hostWith(R"("kind":"Linux")"), true},
      {"connection of wrong case", hostWith(R"("connection":"Telnet")"), true},
      {"connection as number", hostWith(R"("connection":1)"), false},
      {"port as text", hostWith(R"("port":"22")"), false},
      {"number beyond a double", hostWith(R"("created":1e400)"), false},
      {"port as whole float", hostWith(R"("port":22.0)"), true},
      {"port with fraction", hostWith(R"("port":22.5)"), false},
      {"label as number", hostWith(R"("label":5)"), false},
      {"colour as object", hostWith(R"("colour":{"a":1})"), true},
      {"cloud origin without machine", hostWith(R"("cloud":{"inventory":")" + std::string(kId) + "\"}"), false},
      {"cloud origin with defaults", hostWith(R"("cloud":{"inventory":")" + std::string(kId) + R"(","machine":"m"})"),
       true},
      {"serial without flow",
       hostWith(R"("serial":{"device":"d","speed":9600,"dataBits":8,"parity":"none","stopBits":1})"), false},
      {"group without jump",
       R"("groups":[{"id":")" + std::string(kId) + R"(","name":"g","colour":1,"created":0,"modified":0}])", false},
      {"forward without label",
       R"("forwards":[{"id":")" + std::string(kId) + R"(","hostID":")" + kId +
           R"(","remotePort":1,"localPort":0,"startsWithConnection":true,"created":0,"modified":0}])",
       false},
      {"keep choice bare", R"("keepShells":{"a":true})", true},
      {"keep choice without keep", R"("keepShells":{"a":{"modified":3}})", false},
      {"keep choice as number", R"("keepShells":{"a":1})", false},
      {"seen with only system", R"("seen":{"a":{"system":"Linux"}})", true},
      {"device without id", R"("devices":[{"deviceName":"x"}])", false},
      {"approval missing approved", R"("approvals":[{"deviceID":"a","listingKey":"k","approvedBy":"b","approverID":"c"}])",
       false},
      {"revoked key complete",
       R"("revokedKeys":[{"key":"k","deviceID":"a","deviceName":"n","revokedBy":"b","revokerID":"c","revoked":1}])",
       true},
      {"inventory without regions",
       R"("clouds":[{"id":")" + std::string(kId) + R"(","provider":"aws","name":"n","groupID":")" + kId +
           R"(","user":"","privateAddresses":false,"removed":[],"created":0,"modified":0}])",
       false},
      {"inventory of unknown provider",
       R"("clouds":[{"id":")" + std::string(kId) + R"(","provider":"gcp","name":"n","groupID":")" + kId +
           R"(","user":"","privateAddresses":false,"regions":[],"removed":[],"created":0,"modified":0}])",
       false},
      {"push rules without away minutes",
       R"("pushRules":{"needsYou":true,"finished":true,"fromPrograms":true,"commandSeconds":60,)"
       R"("holdWhileLooking":true,"modified":0})",
       false},
      {"push key without written",
       R"("pushHostKeys":[{"keyID":"k","signPublic":"s","deviceID":"d","hostRef":"h","digest":"x","writerID":"w"}])",
       false},
      {"teams of odd length", R"("teams":[")" + std::string(kId) + "\"]", false},
      {"team under a bad id", R"("teams":["x",{}])", false},
      {"share without people or open link", R"("teams":[")" + std::string(kId) + R"(",{"share":{"role":"viewer"}}])",
       true},
      {"person without role",
       R"("teams":[")" + std::string(kId) + R"(",{"share":{"role":"viewer","people":[{"name":"a"}]}}])", false},
      {"role unknown", R"("teams":[")" + std::string(kId) + R"(",{"share":{"role":"admin"}}])", false},
      {"member key without modified",
       R"("teams":[")" + std::string(kId) + R"(",{"memberKeys":[{"deviceID":"d","key":"k"}]}])", false},
      {"hosts as object", R"("hosts":{})", false},
      {"unknown members everywhere", hostWith(R"("future":{"x":[1]},"cloud":null)") + R"(,"newList":[1,2])", true},
      {"nulls count as absent", R"("hosts":null,"devices":null,"teams":null,"pushRules":null,"seen":null)", true},
  };
  // `EXPECT` lets the remaining cases run after one fails. The error is asked for only when there
  // is no book, since a result that holds a value has no error to give.
  for (const Case& c : cases) {
    auto book = readWith(c.member);
    EXPECT_EQ(book.has_value(), c.reads) << c.name << (book ? "" : ": " + book.error().text());
  }
  // The text must be an object, and so must an entry of "hosts"; an empty object is enough for a
  // book.
  EXPECT_FALSE(readHostBook("[]"));
  EXPECT_FALSE(readHostBook("{\"hosts\":[1]}"));
  EXPECT_TRUE(readHostBook("{}"));
}

// A colour that cannot be used never costs the user the book: 200.5, an unknown word and a boolean
// all become gray. Null is different, as it leaves the colour unset, which is not the same as a
// chosen gray.
TEST(HostBookJson, ColoursKindsAndConnectionsReadLeniently) {
  struct Case {
    std::string value;
    std::optional<TileColour> colour;
  } colours[] = {{"200", TileColour::ofHue(200)},       {"200.0", TileColour::ofHue(200)},
                 {"200.5", TileColour::grayColour()},   {"\"gray\"", TileColour::grayColour()},
                 {"\"blue\"", TileColour::grayColour()}, {"true", TileColour::grayColour()},
                 {"null", std::nullopt}};
  for (const Case& c : colours) {
    auto book = readWith(hostWith("\"colour\":" + c.value));
    ASSERT_TRUE(book) << c.value;
    EXPECT_EQ(book->hosts[0].colour, c.colour) << c.value;
  }
  // The two fallbacks differ because `kind` is optional and can be left unset, while `connection`
  // must hold a value and so goes to SSH.
  auto book = readWith(hostWith(R"("kind":"Linux","connection":"Telnet")"));
  EXPECT_EQ(book->hosts[0].kind, std::nullopt);
  EXPECT_EQ(book->hosts[0].connection, HostConnection::kSsh);
  book = readWith(hostWith(R"("kind":"raspberryPi","connection":"serial")"));
  EXPECT_EQ(book->hosts[0].kind, HostKind::kRaspberryPi);
  EXPECT_EQ(book->hosts[0].connection, HostConnection::kSerial);
}

// Plain members are written even when empty or zero, so a host with only an id still gives
// fifteen. The six optional ones appear only when set, which keeps "unset" apart from a set value
// on the next read.
TEST(HostBookJson, OptionalMembersAreLeftOutWhenUnset) {
  HostBook b;
  b.hosts.emplace_back().id = idOf(1);
  SavedHost full = sampleBook().hosts[4];  // serial, through
  full.kind = HostKind::kNas;
  full.groupID = idOf(9);
  full.colour = TileColour::ofHue(3);
  full.cloud = CloudOrigin{idOf(3), "m", "", "", false};
  b.hosts.push_back(full);
  const base::Json j = written(b);
  std::vector<std::string> keys;
  for (const auto& [key, value] : j["hosts"][0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"address", "connection", "created", "forwardAgent", "id", "jump", "label",
                                            "machine", "modified", "os", "platform", "port", "system",
                                            "throughMachine", "user"}));
  // The second host has all six optional members: four are set above, and `serial` and `through`
  // come with the sample host.
  for (const char* key : {"kind", "colour", "groupID", "cloud", "serial", "through"})
    EXPECT_TRUE(j["hosts"][1].contains(key)) << key;
  EXPECT_EQ(j["hosts"][0]["connection"], "ssh");
}

// Older forms are read but not written again: a bare `true` becomes an object with a date at the
// next save, and a device's "key" comes back as "listingKey".
TEST(HostBookJson, KeepChoicesAndDevicesReadOlderForms) {
  auto book = readWith(R"("keepShells":{"pi@kiosk":true,"b":{"keep":false}})");
  ASSERT_TRUE(book);
  EXPECT_EQ(book->keepShells["pi@kiosk"], (KeepChoice{true, Date::unixEpoch()}));
  EXPECT_EQ(book->keepShells["b"], (KeepChoice{false, Date::unixEpoch()}));
  EXPECT_TRUE(written(*book)["keepShells"]["pi@kiosk"].is_object());

  book = readWith(R"("devices":[{"deviceID":"D","key":"ssh-ed25519 AAA x"},{"deviceID":"E","listingKey":"","key":"t K"}])");
  ASSERT_TRUE(book);
  const UserDevice& d = book->devices[0];
  // Without a date the device counts as older than one with any ordinary date, so a dated record
  // of the same device can replace it through `takeDevice`.
  EXPECT_EQ(d, (UserDevice{"D", "", "ssh-ed25519 AAA x", "", std::nullopt, "", Date::distantPast()}));
  EXPECT_EQ(book->devices[1].listingKey, "") << "a present listingKey wins, also when empty";
  std::vector<std::string> keys;
  // The element is copied into a local because `items()` refers to the value it was called on.
  // Before C++23, looping over it straight from the temporary would walk a destroyed value.
  const base::Json device = written(*book)["devices"][0];
  for (const auto& [key, value] : device.items()) keys.push_back(key);
  // The name is written although it is empty, while the other empty or unset fields are left out.
  // The default date is written like a real one, so the record has a `modified` from then on.
  EXPECT_EQ(keys, (std::vector<std::string>{"deviceID", "deviceName", "listingKey", "modified"}));
  EXPECT_EQ(written(*book)["devices"][0]["modified"], -63114076800.0);
}

// The old "listingKeys" list counts only when "devices" is absent or null. An empty "devices" list
// is present and wins, otherwise a book emptied of its devices would get the old ones back.
TEST(HostBookJson, LegacyListingKeysOnlyWithoutDevices) {
  const std::string two = R"([{"deviceID":"A"},{"deviceID":"B"}])";
  struct Case {
    std::string members;
    std::size_t devices;
  } cases[] = {
      {R"("listingKeys":)" + two, 2},
      {R"("devices":null,"listingKeys":)" + two, 2},
      {R"("devices":[],"listingKeys":)" + two, 0},
      {R"("devices":[{"deviceID":"C"}],"listingKeys":)" + two, 1},
  };
  for (const Case& c : cases) {
    auto book = readWith(c.members);
    ASSERT_TRUE(book) << c.members;
    EXPECT_EQ(book->devices.size(), c.devices) << c.members;
    // Writing settles the change: whichever list the devices came from, they go out under
    // "devices" alone.
    const base::Json j = written(*book);
    EXPECT_FALSE(j.contains("listingKeys"));
    EXPECT_EQ(j["devices"].size(), c.devices);
  }
}

TEST(HostBookJson, TeamsArePairsAndPublisherOnlyWhenPresent) {
  HostBook b;
  GroupTeam team;
  team.memberKeys.push_back({"D1", "Mac", "t A", "", Date{1}, std::nullopt});
  team.memberKeys.push_back({"D2", "Pad", "t B", "", Date{2}, "_p"});
  b.teams[idOf(7)] = team;
  const base::Json j = written(b);
  // Ids and teams alternate in one flat array, so one team takes two entries and two teams would
  // take four. This is why a list of odd length is refused on reading.
  ASSERT_EQ(j["teams"].size(), 2u);
  EXPECT_EQ(j["teams"][0], idOf(7).text());
  EXPECT_FALSE(j["teams"][1].contains("share"));
  EXPECT_FALSE(j["teams"][1]["memberKeys"][0].contains("publisher"));
  EXPECT_EQ(j["teams"][1]["memberKeys"][1]["publisher"], "_p");
  auto back = readHostBook(writeHostBook(b));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->teams.at(idOf(7)).memberKeys[1].publisher, "_p");
  // An unset publisher must come back unset and not as an empty text, so that the two members stay
  // distinct after a save.
  EXPECT_EQ(back->teams.at(idOf(7)).memberKeys[0].publisher, std::nullopt);
}

// Twelve of the book's thirteen members are written even when empty. Only "pushRules" is left out,
// as its absence means that the defaults apply.
TEST(HostBookJson, EmptyBookWritesEveryListAndNoRules) {
  const std::string text = writeHostBook(HostBook{});
  const base::Json j = base::parseJson(text).value();
  std::vector<std::string> keys;
  for (const auto& [key, value] : j.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"approvals", "clouds", "devices", "favourites", "forwards", "groups",
                                            "hosts", "keepShells", "pushHostKeys", "revokedKeys", "seen", "teams"}));
  // The two maps take different shapes even when empty: keep choices are an object keyed by text,
  // while teams are an array of pairs.
  EXPECT_EQ(j["keepShells"], base::Json::object());
  EXPECT_EQ(j["teams"], base::Json::array());
  EXPECT_EQ(*readHostBook(text), HostBook{});
}

TEST(HostBookJson, SaveThenLoadGivesAnEqualBook) {
  const HostBook book = sampleBook(40, 30, 9);
  const std::string text = writeHostBook(book);
  auto back = readHostBook(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, book);
  EXPECT_EQ(back->hosts[3].created.seconds, book.hosts[3].created.seconds);
  // Writing what was read must give the same bytes, so a load and save without a change leaves the
  // text as it was.
  EXPECT_EQ(writeHostBook(*back), text);

  // Top level in sorted order, slashes escaped, ids upper case.
  std::vector<std::size_t> at;
  // The line break and exactly two blanks before the quote match top-level members only; a nested
  // member of the same name is indented further.
  for (const char* key : {"approvals", "clouds", "devices", "favourites", "forwards", "groups", "hosts", "keepShells",
                          "pushHostKeys", "pushRules", "revokedKeys", "seen", "teams"})
    at.push_back(text.find(std::string("\n  \"") + key + "\""));
  EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
  // The first line break follows the opening brace, so a match there means nothing stands before
  // "approvals".
  EXPECT_EQ(at.front(), text.find('\n')) << "approvals comes first";
  EXPECT_NE(text.find(R"("\/srv\/www\/")"), std::string::npos);
  // Looking one character back is sound because the text opens with a brace, so no slash can be at
  // index 0. `ASSERT` stops at the first bare slash instead of reporting them all.
  for (std::size_t i = text.find('/'); i != std::string::npos; i = text.find('/', i + 1))
    ASSERT_EQ(text[i - 1], '\\') << "unescaped slash at " << i;
  EXPECT_NE(text.find(idOf(1, 2).text()), std::string::npos);
}

// Every object's members, in the order written, are in byte order.
void expectSortedMembers(const base::OrderedJson& j, const std::string& where) {
  if (j.is_object()) {
    std::string last;
    // Needed for an object whose first key is empty: `last` also starts empty, and an empty text
    // is not less than itself.
    bool first = true;
    for (const auto& [key, value] : j.items()) {
      // The comparison is strict, so a key written twice fails as well as one out of order.
      EXPECT_TRUE(first || last < key) << where << ": " << last << " before " << key;
      first = false;
      last = key;
      expectSortedMembers(value, where + "." + key);
    }
  } else if (j.is_array()) {
    // The order of array elements is data and is not checked; the walk only looks for objects
    // inside them.
    for (std::size_t i = 0; i < j.size(); ++i) expectSortedMembers(j[i], where + "[" + std::to_string(i) + "]");
  }
}

TEST(HostBookJson, EveryObjectIsWrittenInSortedOrder) {
  const std::string text = writeHostBook(sampleBook(40, 4, 4));
  expectSortedMembers(base::parseOrderedJson(text).value(), "book");
  // Same layout as the library's own pretty printer, apart from the slashes.
  std::string plain = base::parseJson(text)->dump(2) + "\n";
  // Replacing every slash is right because JSON has none outside strings. The rest of the text,
  // with its two-blank indent and final line break, must match the library's output byte for byte.
  std::string escaped;
  for (char c : plain) escaped += c == '/' ? std::string("\\/") : std::string(1, c);
  EXPECT_EQ(text, escaped);
}

TEST(HostBookJson, AwkwardTextsStayJson) {
  HostBook b;
  // The length is given because the text holds a NUL: built from the pointer alone, the key would
  // end after "a". The nine bytes are a, NUL, b, 0x01, the quote, the backslash, the slash, tab
  // and line feed.
  b.keepShells[std::string("a\0b\x01\"\\/\t\n", 9)] = KeepChoice{};
  b.keepShells["bad \xff\xc3 utf8 \xe2\x82"] = KeepChoice{};
  b.keepShells["\u00e9\U0001F600"] = KeepChoice{};
  const std::string text = writeHostBook(b);
  auto back = readHostBook(text);
  ASSERT_TRUE(back) << text;
  EXPECT_EQ(back->keepShells.count(std::string("a\0b\x01\"\\/\t\n", 9)), 1u);
  // Bytes that are not UTF-8 are replaced one by one: ff and c3 give two marks, and the cut-off e2
  // 82 gives two more, not one. The key read back therefore differs from the key stored, but the
  // file stays readable.
  EXPECT_EQ(back->keepShells.count("bad \ufffd\ufffd utf8 \ufffd\ufffd"), 1u) << text;
  EXPECT_EQ(back->keepShells.count("\u00e9\U0001F600"), 1u);
}

TEST(HostBookJson, EqualityIgnoresMapOrderButNotListOrder) {
  HostBook a = sampleBook(), b = a;
  b.keepShells.clear();
  // Filled from the last key to the first, to show that the order of insertion leaves no trace in
  // a map. The swap of two hosts below does count, since list order is part of the book.
  for (auto it = a.keepShells.rbegin(); it != a.keepShells.rend(); ++it) b.keepShells.insert(*it);
  EXPECT_EQ(a, b);
  std::swap(b.hosts[0], b.hosts[1]);
  EXPECT_NE(a, b);
  // One label holds é as a single code point, the other as e with a combining accent. Their bytes
  // differ, so equality of books is not a plain comparison of bytes.
  HostBook c = a;
  c.hosts[1].label = "caf\u00e9";
  HostBook d = a;
  d.hosts[1].label = "cafe\u0301";
  EXPECT_EQ(c, d) << "canonically equivalent texts are equal";
}

// Gives what the command printed, with "FAILED: " in front when it did not exit with 0, so a
// failed command cannot pass for good output. If the pipe cannot be opened the result is empty.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[4096];
  // Reads to the end before `pclose` waits for the command; a command still writing into a full
  // pipe would otherwise not finish normally.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  return ::pclose(pipe) == 0 ? out : "FAILED: " + out;
}

// Has a second JSON reader judge the text, so a mistake shared by the book's own writer and reader
// would show. It needs `python3` on the path.
TEST(HostBookJson, PythonReadsEveryValue) {
  base::testing::TempDir dir("hosts");
  const HostBook book = sampleBook(12, 6, 4);
  const std::string path = dir.write("hosts.json", writeHostBook(book));
  // `json.tool` exits with an error on bad JSON, and then `echo` does not run, so "ok" appears
  // only when Python accepted the whole file.
  EXPECT_EQ(run("python3 -m json.tool " + path + " >/dev/null && echo ok"), "ok\n");
  // What Python's json.load holds, written back without escapes, must be the same book.
  const std::string echoed =
      run("python3 -c 'import json,sys; json.dump(json.load(open(sys.argv[1])), sys.stdout)' " + path);
  auto back = readHostBook(echoed);
  ASSERT_TRUE(back) << echoed.substr(0, 200);
  // Dates can be compared exactly after the detour, as Python prints a float with enough digits to
  // read back as the same double.
  EXPECT_EQ(*back, book);
}

// The mask drops the file type and keeps the permission bits. A file that cannot be examined gives
// 0, which matches none of the expected modes.
unsigned modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(HostBookStore, SavesPrivatelyAndLoadsBack) {
  base::testing::TempDir dir("hosts");
  const std::string path = dir.write("hosts.json", "");
  ::chmod(path.c_str(), 0644);
  HostBookStore store(path);
  // An empty file is a book not yet written, not a damaged one, so it does not hold the store and
  // the save below goes ahead.
  EXPECT_EQ(store.load(), HostBook{});
  EXPECT_FALSE(store.held());
  const HostBook book = sampleBook();
  ASSERT_TRUE(store.save(book));
  // The file began as 0644, so this shows that a save tightens the mode of a file already there.
  EXPECT_EQ(modeOf(path), 0600u);
  // A new store has nothing in memory from the save, so the book must come from the disk.
  EXPECT_EQ(HostBookStore(path).load(), book);
  EXPECT_EQ(HostBookStore(dir.str() + "/missing.json").load(), HostBook{});
}

TEST(HostBookStore, UnreadableBookIsKeptByteForByte) {
  base::testing::TempDir dir("hosts");
  HostBook book = sampleBook();
  base::Json j = written(book);
  // One forward without its label is enough to make the whole book unreadable.
  j["forwards"][0].erase("label");
  // Indented by one blank, unlike the book's own layout of two, so even a faithful rewrite of the
  // same content would show in the byte comparisons.
  const std::string bytes = j.dump(1);
  const std::string path = dir.write("hosts.json", bytes);

  HostBookStore store(path);
  EXPECT_EQ(store.load(), HostBook{});
  ASSERT_TRUE(store.held());
  EXPECT_EQ(base::readFile(store.copyPath()).value(), bytes);
  EXPECT_EQ(modeOf(store.copyPath()), 0600u);
  EXPECT_TRUE(store.copyPath().starts_with(path + ".unreadable-"));
  // Refusal is lasting, not a single warning: repeated saves fail too, and the message names the
  // copy so the user can find it.
  for (int i = 0; i < 5; ++i) {
    auto saved = store.save(HostBook{});
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().text().find(store.copyPath()), std::string::npos) << saved.error().text();
  }
  // The damaged original must outlive the refused saves, since it is what the user mends.
  EXPECT_EQ(base::readFile(path).value(), bytes);

  // Mended by hand and loaded again: the book comes back and saves go on.
  base::writePrivateFile(path, writeHostBook(book)).value();
  // Loading again lifts the hold only because the file now reads; a file still damaged would leave
  // the store held.
  EXPECT_EQ(store.reload(), book);
  EXPECT_FALSE(store.held());
  EXPECT_TRUE(store.save(book));
}

TEST(HostBookStore, StartingEmptyLetsSavesGoOn) {
  base::testing::TempDir dir("hosts");
  const std::string path = dir.write("hosts.json", "{\"hosts\":[{}]}");
  HostBookStore store(path);
  store.load();
  ASSERT_TRUE(store.held());
  // Taken while the store is held, so the last check does not depend on what `copyPath()` gives
  // after the user's choice.
  const std::string copy = store.copyPath();
  store.startEmpty();
  ASSERT_TRUE(store.save(HostBook{}));
  // The empty book has replaced the damaged file, so a new store opens without a hold; the old
  // bytes live on only in the copy.
  EXPECT_EQ(HostBookStore(path).load(), HostBook{});
  EXPECT_EQ(base::readFile(copy).value(), "{\"hosts\":[{}]}");
}

TEST(HostBookStore, DefaultPathIsAPrivateFolderInTheDataHome) {
  base::testing::TempDir dir("hosts");
  // The lambda limits the changed variable to this one call. The result is made before `data` is
  // destroyed, and the checks below then run with the environment restored.
  auto path = [&] {
    base::testing::ScopedEnv data("XDG_DATA_HOME", dir.str() + "/data");
    return HostBookStore::defaultPath();
  }();
  ASSERT_TRUE(path) << path.error().text();
  EXPECT_EQ(*path, dir.str() + "/data/norvo/hosts.json");
  // Neither "data" nor "norvo" existed in the new folder, so the call has to make the parents as
  // well.
  EXPECT_EQ(modeOf(dir.str() + "/data/norvo"), 0700u);
}

}  // namespace
}  // namespace norvo::hosts
