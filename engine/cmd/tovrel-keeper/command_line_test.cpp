// The keeper program's arguments, messages and exit statuses, run as it is
// run on a host.
#include "engine/cmd/tovrel-keeper/command_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>

#include "base/quote.h"
#include "engine/cmd/tovrel-keeper/test_support.h"

namespace norvo::tovrelkeeper {
namespace {

using namespace testing;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs the keeper program through run() with an argument list, an input and an environment, then
// compares its exit status, standard output and standard error. Tests that need a keepers folder
// name one through the environment, so the state under test is what the program finds or leaves
// there. The option, port and address helpers are called directly instead. The last two tests look
// at the program file itself with file, ldd, readelf and nm, and skip themselves where the build
// is not linked that way.
const std::string kUsageLine = std::string(kUsage) + "\n";

TEST(CommandLine, UsageErrorsPrintTheUsageLineAndExitWith2) {
  // Names are matched exactly, so "Version" is unknown. `--agent` counts only in full and after
  // the id: placed first it is a usage error with status 2, not a bad id, which would give status
  // 1.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"Version"},
      {"bogus"},
      {"attach"},
      {"attach", "0123456789abcdef", "--agentx"},
      {"attach", "0123456789abcdef", "--agent", "more"},
      {"attach", "--agent", "0123456789abcdef"},
      {"attach", "0123456789abcdef", "-agent"},
      {"join"},
      {"join", "0123456789abcdef", "--agent"},
      {"pages-relay"},
      {"pages-relay", "a", "b"},
  };
  KeepersFolder folder;
  for (const auto& args : cases) {
    Ran r = run(args, "", {folder.env()});
    EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args);
    EXPECT_EQ(r.err, kUsageLine) << ::testing::PrintToString(args);
    EXPECT_EQ(r.out, "");
  }
}

TEST(CommandLine, VersionPrintsTheBuildNameAndIgnoresMoreArguments) {
  Ran r = run({"version", "extra"});
  EXPECT_EQ(r.status, 0);
  // The line is compared whole, so "extra" can leave no trace in it.
  EXPECT_EQ(r.out, "tovrel-keeper " + std::string(buildName()) + "\n");
  EXPECT_THAT(std::string(buildName()), ::testing::MatchesRegex("[0-9]+\\.[0-9]+\\.[0-9]+(\\+[0-9]+\\.[0-9a-f]+)?"));
}

// A bad identifier is refused before the keepers folder is made; a good one
// in capitals is taken, and then the keeper is not found.
TEST(CommandLine, KeeperIdsAreCheckedBeforeTheFolderIsTouched) {
  // The program is pointed at a subfolder that does not exist yet, one for each subcommand, so
  // that its mere existence tells whether the program got as far as making it.
  KeepersFolder parent;
  for (const std::string sub : {"attach", "join"}) {
    const std::string folder = parent.at(sub);
    const std::string env = "TOVREL_RUNTIME_DIR=" + folder;
    // In order: 15 digits, 17 digits, 16 characters with a "g" that is not hexadecimal, nothing at
    // all, and characters that need quoting in a one-line message.
    for (const std::string id : {"0123456789abcde", "0123456789abcdef0", "0123456789abcdeg", "", "a\"b\n"}) {
      Ran r = run({sub, id}, "", {env});
      EXPECT_EQ(r.status, 1) << sub << " " << id;
      EXPECT_EQ(r.err, "tovrel-keeper " + sub + ": " + base::quote(id) + " is not a keeper id\n");
      // This has to stay inside the loop: the well-formed id tried below makes the folder, and
      // after that its absence can no longer be checked.
      EXPECT_FALSE(fs::exists(folder));
    }
    Ran r = run({sub, "0123456789ABCDEF"}, "", {env});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, StartsWith("tovrel-keeper " + sub + ": keeper 0123456789ABCDEF is not running: "));
    EXPECT_THAT(r.err, HasSubstr("no such file or directory"));
    // The command failed, yet the folder is there: it is made before the keeper's socket is looked
    // for.
    EXPECT_TRUE(fs::is_directory(folder));
  }
}

TEST(CommandLine, JoinTellsAKeeperWithoutAJoinSocketFromOneNotRunning) {
  KeepersFolder folder;
  const std::string id = "00000000000000aa";
  // A plain empty file is enough to stand for a keeper here. With `<id>.sock` present and
  // `<id>.join` absent the answer is status 3; the second id has neither file and gets status 1.
  std::ofstream(folder.at(id + ".sock")) << "";
  Ran r = run({"join", id}, "", {folder.env()});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "tovrel-keeper join: keeper: this shell's keeper is from a build that cannot be joined\n");

  r = run({"join", "00000000000000bb"}, "", {folder.env()});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, StartsWith("tovrel-keeper join: keeper 00000000000000bb is not running: "));
  EXPECT_THAT(r.err, HasSubstr("00000000000000bb.join: no such file or directory"));
}

// A keepers folder that others can reach is refused: `list` still answers
// and exits with 0, `builds` answers and exits with 1, the rest say so on
// standard error.
TEST(CommandLine, AnUnusableKeepersFolder) {
  KeepersFolder parent;
  const std::string folder = parent.at("open");
  fs::create_directory(folder);
  ::chmod(folder.c_str(), 0755);
  const std::string env = "TOVREL_RUNTIME_DIR=" + folder;
  const std::string why = "keeper: " + folder + " has mode 755; it must not be accessible to group or others";

  Ran r = run({"list", "extra"}, "", {env});
  EXPECT_EQ(r.status, 0);
  auto j = base::parseOrderedJson(r.out);
  ASSERT_TRUE(j) << r.out;
  EXPECT_EQ(r.out.back(), '\n');
  // The first newline is also the last character, so the whole answer is one line.
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);
  ASSERT_EQ(j->size(), 3u);
  // The order-keeping parser is needed for this check, since a sorted object could not show which
  // member was written first.
  EXPECT_EQ(j->begin().key(), "boot");
  EXPECT_FALSE((*j)["boot"].get<std::string>().empty());
  EXPECT_EQ((*j)["keepers"], base::OrderedJson::array());
  EXPECT_EQ((*j)["error"], why);
  EXPECT_EQ(r.err, "");

  r = run({"builds"}, "", {env});
  EXPECT_EQ(r.status, 1);
  // Comparing the dumped text pins the order of the members as well as their values.
  EXPECT_EQ(r.out, base::dumpLine(base::OrderedJson{{"builds", base::OrderedJson::array()}, {"error", why}}) + "\n");
  EXPECT_EQ(r.err, "");

  // An empty object parses as a request, so the error reported has to come from the folder.
  r = run({"start"}, "{}", {env});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, base::dumpLine(base::OrderedJson{{"error", why}}) + "\n");

  // The first element spells out its type because the loop cannot deduce one from bare braces.
  // With a usable folder `page list` exits with 2 and `mcp` with 0, so status 1 for both shows
  // that the folder is checked first.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"attach", "0123456789abcdef", "--agent"},
                                               {"join", "0123456789abcdef"},
                                               {"page", "list"},
                                               {"mcp"},
                                               {"pages-relay", "dev"}}) {
    r = run(args, "", {env});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "tovrel-keeper " + args[0] + ": " + why + "\n");
  }
}

TEST(CommandLine, StartReadsOneJsonRequest) {
  KeepersFolder folder;
  struct Case {
    std::string input;
    std::string error;
  };
  // The rows go from text that is not JSON, through a wrong top-level type and wrong member types,
  // to a well-formed request whose program cannot be found. Only the start of each error is
  // compared, which leaves room for the parser's own details after "parse error".
  const Case cases[] = {
      {"not json", "reading the request: parse error"},
      {"", "reading the request: parse error"},
      {"[1]", "reading the request: the request must be a JSON object"},
      {R"({"argv":"sh"})", "reading the request: \"argv\" must be a list of strings"},
      {R"({"env":{"A":1}})", "reading the request: \"env\" must be an object of strings"},
      {R"({"columns":80.5})", "reading the request: \"columns\" must be an integer"},
      {R"({"agent":"yes"})", "reading the request: \"agent\" must be true or false"},
      {R"({"meta":{"persist":"no"}})", "reading the request: \"meta\" is not a shell's metadata"},
      {R"({"argv":["no-such-program-here"]})", "no-such-program-here: not found in PATH"},
  };
  for (const Case& c : cases) {
    Ran r = run({"start"}, c.input, {folder.env()});
    EXPECT_EQ(r.status, 1) << c.input;
    auto j = base::parseOrderedJson(r.out);
    ASSERT_TRUE(j) << r.out;
    // One member means that a failed start reports its error and nothing else beside it.
    ASSERT_EQ(j->size(), 1u) << r.out;
    EXPECT_THAT((*j)["error"].get<std::string>(), StartsWith(c.error)) << c.input;
    EXPECT_EQ(r.err, "");
  }
  // Checked once after all the cases, so a file left behind by any one of the failed starts shows
  // up here.
  EXPECT_TRUE(fs::is_empty(folder.path()));
}

TEST(CommandLine, HostServiceArgumentsAreCheckedBeforeTheirBodies) {
  KeepersFolder folder;
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // the start of standard error
    std::string out = "";  // held by standard output: a console's notes
  };
  const std::string serialUsage = std::string(kSerialUsage) + "\n";
  // Rows with status 2 stop at an argument check. Rows with status 1 pass it and fail while
  // opening or dialing, and a console tells that on standard output, because that is the terminal
  // the user sees. The two loopback rows need port 23 of the testing machine to be closed.
  const Case cases[] = {
      {{"serial", "--data", "9", "/dev/ttyUSB0"}, 2, "tovrel-keeper serial: 9 data bits: a port takes 5 to 8\n"},
      {{"serial", "-parity=mark", "/dev/ttyUSB0"}, 2, "tovrel-keeper serial: parity \"mark\": none, even or odd\n"},
      {{"serial", "/dev/a", "/dev/b"}, 2, serialUsage},
      {{"serial"}, 2, serialUsage},
      {{"serial", "--speed", "fast", "/dev/a"}, 2, "invalid value \"fast\" for option --speed"},
      {{"serial", "--baud", "9600", "/dev/a"}, 2, "option provided but not defined: --baud\noptions:\n"},
      {{"serial", "--speed=9600", "/dev/norvo-no-such-port"}, 1, "",
       "[/dev/norvo-no-such-port is not there: is the adapter plugged in?]"},
      {{"telnet"}, 2, "usage: tovrel-keeper telnet <host> [port]\n"},
      {{"telnet", "h", "23", "x"}, 2, "usage: tovrel-keeper telnet <host> [port]\n"},
      {{"telnet", "h", "0"}, 2, "tovrel-keeper telnet: port 0 is not a port\n"},
      {{"telnet", "h", "65536"}, 2, "tovrel-keeper telnet: port 65536 is not a port\n"},
      {{"telnet", "h", "telnet"}, 2, "tovrel-keeper telnet: port telnet is not a port\n"},
      {{"telnet", "h", "70000"}, 2, "tovrel-keeper telnet: port 70000 is not a port\n"},
      {{"telnet", "::1"}, 1, "", "[cannot dial [::1]:23: "},
      {{"telnet", "127.0.0.1", "0023"}, 1, "", "[cannot dial 127.0.0.1:0023: "},
      {{"page", "list"}, 2, "tovrel-keeper page: \"list\" is not a page command\n\nusage: tovrel-keeper page "},
      {{"mcp"}, 0, ""},
  };
  for (const Case& c : cases) {
    Ran r = run(c.args, "", {folder.env()});
    EXPECT_EQ(r.status, c.status) << ::testing::PrintToString(c.args);
    // Every string starts with "", so a row with an empty `err` checks nothing about standard
    // error. An empty `out` is strict: nothing may be printed.
    EXPECT_THAT(r.err, StartsWith(c.err)) << ::testing::PrintToString(c.args);
    if (c.out.empty()) EXPECT_EQ(r.out, "");
    else EXPECT_THAT(r.out, HasSubstr(c.out));
  }
  // The table above compares how this message starts; this compares how it ends. Between them they
  // fix the order: complaint, options, usage.
  EXPECT_THAT(run({"serial", "--baud", "9600", "/dev/a"}).err, ::testing::EndsWith(serialUsage));
  // The relay says where it listens and ends with its input.
  Ran relayed = run({"pages-relay", "0123456789abcdef"}, "", {folder.env()});
  EXPECT_EQ(relayed.status, 0) << relayed.err;
  EXPECT_THAT(relayed.out, StartsWith("{\"ready\":\""));
  EXPECT_EQ(relayed.err, "");
}

// The answer is a list even on a machine without ports; more arguments are ignored.
TEST(CommandLine, SerialPortsAnswersAList) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"serial-ports"}, {"serial-ports", "x"}}) {
    Ran r = run(args, "", {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    auto j = base::parseOrderedJson(r.out);
    ASSERT_TRUE(j) << r.out;
    ASSERT_EQ(j->size(), 1u) << r.out;
    ASSERT_TRUE((*j)["ports"].is_array()) << r.out;
    // With no ports this loop checks nothing, which is why the array itself is asserted first.
    for (const auto& port : (*j)["ports"]) EXPECT_TRUE(port["path"].is_string()) << r.out;
  }
}

TEST(SerialArgs, OptionsBeforeTheDevice) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    console::Port port;
  };
  auto port = [](std::string device, long long speed, long long data, std::string parity, long long stop,
                 std::string flow) { return console::Port{device, speed, data, parity, stop, flow}; };
  // The first row pins the defaults. The second mixes one and two dashes with "=" and separate
  // values. After "--" a device may begin with a dash. In the fourth row the device ends the
  // options, so three words remain where one is wanted.
  const Case cases[] = {
      {{"/dev/ttyUSB0"}, true, port("/dev/ttyUSB0", 115200, 8, "none", 1, "none")},
      {{"-speed", "9600", "--data=7", "--parity", "even", "-stop=2", "--flow", "rts/cts", "/dev/x"},
       true,
       port("/dev/x", 9600, 7, "even", 2, "rts/cts")},
      {{"--", "-odd-name"}, true, port("-odd-name", 115200, 8, "none", 1, "none")},
      {{"/dev/x", "--speed", "9600"}, false, {}},
      {{"--speed"}, false, {}},
      {{}, false, {}},
  };
  for (const Case& c : cases) {
    SerialArgs parsed = parseSerialArgs(c.args);
    EXPECT_EQ(parsed.ok, c.ok) << ::testing::PrintToString(c.args);
    // A failed parse may already have stored some settings, so its port is not compared.
    if (!c.ok) continue;
    EXPECT_EQ(parsed.port.device, c.port.device);
    EXPECT_EQ(parsed.port.speed, c.port.speed);
    EXPECT_EQ(parsed.port.dataBits, c.port.dataBits);
    EXPECT_EQ(parsed.port.parity, c.port.parity);
    EXPECT_EQ(parsed.port.stopBits, c.port.stopBits);
    EXPECT_EQ(parsed.port.flow, c.port.flow);
  }
  // A wrong number of devices is no option error and leaves the complaint empty; the caller then
  // prints the usage line alone.
  EXPECT_EQ(parseSerialArgs({"/dev/x", "--speed", "9600"}).complaint, "");
  EXPECT_EQ(parseSerialArgs({"--speed"}).complaint, "option needs a value: --speed");
  EXPECT_TRUE(parseSerialArgs({"-h"}).showOptions);
}

TEST(Telnet, PortsAndAddresses) {
  // Length is judged after the leading zeros are gone, so "000000065535" passes. The twenty nines
  // must be turned down by their length, before a conversion to int that would throw.
  for (const char* good : {"1", "23", "0023", "65535", "000000065535"}) EXPECT_TRUE(isPortNumber(good)) << good;
  for (const char* bad : {"0", "00", "65536", "", "-1", "+23", "2 3", "x", "99999999999999999999"})
    EXPECT_FALSE(isPortNumber(bad)) << bad;
  EXPECT_EQ(dialAddress("example.org", "23"), "example.org:23");
  // The port stays text: "0023" is not rewritten as "23".
  EXPECT_EQ(dialAddress("::1", "0023"), "[::1]:0023");
}

// The program is copied to other hosts as one file.
TEST(CommandLine, ProgramIsLinkedStatically) {
  if (!TOVREL_KEEPER_STATIC) GTEST_SKIP() << "sanitizer builds link the keeper dynamically";
  const Ran f = runCommand({"file", "-L", kProgram});
  EXPECT_EQ(f.status, 0);
  // The `file` tool words a position-independent static program differently, so either phrase will
  // do.
  EXPECT_THAT(f.out, ::testing::AnyOf(HasSubstr("statically linked"), HasSubstr("static-pie linked"))) << f.out;

  const Ran l = runCommand({"ldd", kProgram});
  EXPECT_NE(l.status, 0);
  // Both streams are searched, so it does not matter on which one ldd says this.
  EXPECT_THAT(l.out + l.err, HasSubstr("not a dynamic executable"));
}

// The code a kept shell runs is linked in one block, so that an idle keeper
// holds few pages of text; code a kept shell never runs stays out of it.
TEST(CommandLine, KeptShellCodeIsLinkedInOneBlock) {
  if (!TOVREL_KEEPER_HOT_TEXT) GTEST_SKIP() << "only the static x86-64 keeper is linked in that order";
  const Ran sections = runCommand({"readelf", "-SW", kProgram});
  ASSERT_EQ(sections.status, 0) << sections.err;
  std::uint64_t start = 0, size = 0;
  std::istringstream lines(sections.out);
  for (std::string line; std::getline(lines, line);) {
    // Reading starts after the "]" because readelf pads short indexes: "[ 1]" would split into two
    // fields and "[12]" into one, shifting every column that follows.
    std::istringstream fields(line.substr(line.find(']') + 1));
    std::string name, type, address, offset, bytes;
    if (fields >> name >> type >> address >> offset >> bytes && name == ".text.keeper_hot") {
      start = std::stoull(address, nullptr, 16);
      size = std::stoull(bytes, nullptr, 16);
    }
  }
  // A missing section leaves `size` at 0 and stops the test here. The accepted range is above 256
  // KiB and below 2 MiB.
  ASSERT_GT(size, 256u << 10) << "no block of a kept shell's code";
  EXPECT_LT(size, 2u << 20);

  // These are the linker's names, as nm prints them. A change to the function's namespace, name or
  // parameters changes the string, and it must then be updated here.
  const std::string handleFrame =
      "_ZN5norvo6keeper6detail6Keeper11handleFrameERKSt10shared_ptrINS0_4PeerEERKNS0_5FrameE";
  const std::string serialPorts = "_ZN5norvo12tovrelkeeper18serialPortsCommandEv";
  // Undefined symbols have no address column. The loop below reads three words at a time without
  // regard to line ends, so one such line would put all later ones out of step.
  const Ran symbols = runCommand({"nm", "--defined-only", kProgram});
  ASSERT_EQ(symbols.status, 0) << symbols.err;
  std::map<std::string, std::uint64_t> at;
  std::istringstream words(symbols.out);
  for (std::string address, kind, name; words >> address >> kind >> name;) {
    if (name == handleFrame || name == "__libc_start_main" || name == serialPorts)
      at.try_emplace(name, std::stoull(address, nullptr, 16));
  }
  auto inBlock = [&](const std::string& symbol) {
    const auto found = at.find(symbol);
    // A missing symbol is reported as a failure of its own. Returning false alone would let the
    // EXPECT_FALSE below pass for a function that was renamed or dropped.
    if (found == at.end()) {
      ADD_FAILURE() << "no symbol " << symbol;
      return false;
    }
    // The end is exclusive: `start + size` is the first address past the block.
    return found->second >= start && found->second < start + size;
  };
  EXPECT_TRUE(inBlock(handleFrame));
  EXPECT_TRUE(inBlock("__libc_start_main"));
  EXPECT_FALSE(inBlock(serialPorts));

  // The data read from the file ends on a page: the kernel clears the rest
  // of a page the file's part ends inside, which makes it a private copy in
  // every keeper.
  const Ran segments = runCommand({"readelf", "-lW", kProgram});
  ASSERT_EQ(segments.status, 0) << segments.err;
  std::istringstream rows(segments.out);
  bool seen = false;
  for (std::string line; std::getline(rows, line);) {
    std::istringstream fields(line);
    std::string type, offset, address, physical, fileBytes, memoryBytes, flags;
    // The flags are read as one word, which works for "RW"; "R E" would arrive as "R" and is not
    // matched.
    if (fields >> type >> offset >> address >> physical >> fileBytes >> memoryBytes >> flags && type == "LOAD" &&
        flags == "RW") {
      seen = true;
      // The end in memory of the part that comes from the file. 0x5000 + 0x3000 gives 0x8000, a
      // page boundary; 0x5000 + 0x2f00 gives 0x7f00, which leaves 3840 and fails.
      const std::uint64_t end = std::stoull(address, nullptr, 16) + std::stoull(fileBytes, nullptr, 16);
      EXPECT_EQ(end % 4096, 0u) << line;
    }
  }
  // Without this the test would pass when no writable segment was recognized at all.
  EXPECT_TRUE(seen) << segments.out;
}

}  // namespace
}  // namespace norvo::tovrelkeeper
