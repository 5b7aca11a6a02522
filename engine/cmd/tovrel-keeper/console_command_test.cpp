// `serial` and `telnet` as a kept shell's program: a real keeper holds the
// pseudo-terminal the test types into and reads, the port is one end of a
// socat pair and the telnet server is inetutils' telnetd on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include "engine/cmd/tovrel-keeper/test_support.h"
#include "engine/host/console/testing/socat_pair.h"
#include "engine/telnet/testing/telnet_server.h"

namespace norvo::tovrelkeeper {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using console::testing::SocatPair;

std::string note(const std::string& text) { return "\r\n\x1b[2m[" + text + "]\x1b[0m\r\n"; }

// A console started by a keeper in `folder`, watched from its socket.
struct Console {
  std::unique_ptr<Watch> watch;

  static Console start(const KeepersFolder& folder, const std::vector<std::string>& args) {
    base::OrderedJson argv = base::OrderedJson::array();
    argv.push_back("tovrel-keeper");
    for (const std::string& a : args) argv.push_back(a);
    base::OrderedJson request = base::OrderedJson::object();
    request["argv"] = argv;
    request["columns"] = 80;
    request["rows"] = 24;
    const std::string id = folder.start(request.dump());
    Console c;
    if (id.empty()) return c;
    auto conn = keeper::dial(folder.at(id + ".sock"));
    if (!conn) {
      ADD_FAILURE() << conn.error().text();
      return c;
    }
    c.watch = std::make_unique<Watch>(std::move(*conn));
    return c;
  }
  bool type(std::string_view bytes) { return static_cast<bool>(watch->conn().input(std::string(bytes))); }
  std::string screen() { return watch->replay() + watch->live(); }
};

std::string stty(const std::string& device) {
  Child c = Child::spawn({"stty", "-F", device, "-a"}, {});
  std::string out, err;
  drain(c.out, c.err, out, err, Clock::now() + kWait);
  c.wait();
  return out;
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

std::string serialName(const SocatPair& pair, const std::string& rest) { return pair.a + " \xc2\xb7 " + rest; }

TEST(SerialConsole, CarriesBytesBothWaysOnARawPort) {
  struct Case {
    std::vector<std::string> options;
    std::string name;
    std::vector<std::string> flags;  // as stty shows them
  };
  // A pseudo-terminal keeps cs8 and no parity whatever it is asked for;
  // the stop bits, flow control and input checks read back.
  const Case cases[] = {
      {{}, "115200 8N1", {"speed 115200 baud", " cs8", "-parenb", "-cstopb", "-crtscts", "-icanon", "-ixon",
                          "-opost", "-echo ", "min = 1", "time = 0", "-inpck"}},
      {{"--speed", "230400", "--data", "7", "--parity", "even", "--stop", "2", "--flow", "rts/cts"},
       "230400 7E2",
       {"speed 230400 baud", " cstopb", " crtscts", " inpck", "-icanon", "-ixon", "-isig"}},
  };
  for (const Case& c : cases) {
    SocatPair pair;
    ASSERT_TRUE(pair.ready());
    KeepersFolder folder;
    std::vector<std::string> args = {"serial"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(pair.a);
    Console console = Console::start(folder, args);
    ASSERT_TRUE(console.watch);
    const std::string name = serialName(pair, c.name);
    ASSERT_TRUE(console.watch->waitFor(note(name))) << console.screen();
    EXPECT_THAT(console.screen(), HasSubstr("\x1b]2;A\a"));
    const std::string flags = stty(pair.a);
    for (const std::string& flag : c.flags) EXPECT_THAT(flags, HasSubstr(flag)) << c.name;

    const std::string typed("line\r\0\xff\x1b[A", 9);
    ASSERT_TRUE(console.type(typed));
    EXPECT_EQ(pair.readFar(typed.size()), typed);
    const std::string sent("from the port\r\n\x01\xfe", 17);
    ASSERT_EQ(::write(pair.far(), sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
    EXPECT_TRUE(console.watch->waitFor(sent)) << console.screen();

    // A window change says nothing to a serial port.
    ASSERT_TRUE(console.watch->conn().resize(100, 30));
    EXPECT_EQ(pair.readFar(1, std::chrono::milliseconds(300)), "");

    // Pulling the adapter out ends the console.
    pair.end();
    EXPECT_EQ(console.watch->waitExit(), 1);
    EXPECT_THAT(console.screen(), HasSubstr(note(name + " ended: the adapter was unplugged")));
  }
}

TEST(SerialConsole, InBandControls) {
  SocatPair pair;
  ASSERT_TRUE(pair.ready());
  KeepersFolder folder;
  Console console = Console::start(folder, {"serial", pair.a});
  ASSERT_TRUE(console.watch);
  const std::string name = serialName(pair, "115200 8N1");
  ASSERT_TRUE(console.watch->waitFor(note(name)));

  ASSERT_TRUE(console.type("before\x1b]7503;release\a"));
  EXPECT_EQ(pair.readFar(6), "before");
  ASSERT_TRUE(console.watch->waitFor(
      note("Released " + name + ": another program may open it now. Reopen Port takes it back")));
  // Another program may now take the port.
  Ran other = run({"serial", pair.a});  // its input ends at once, an end without fault
  EXPECT_EQ(other.status, 0);
  EXPECT_THAT(other.out, HasSubstr(note(name)));
  Child locker = Child::spawn({"flock", "-n", pair.a, "true"}, {});
  EXPECT_EQ(locker.wait(), 0);

  const std::string told = note("The port is released: what you type goes nowhere until Reopen Port");
  ASSERT_TRUE(console.type("lost"));
  ASSERT_TRUE(console.watch->waitFor(told));
  ASSERT_TRUE(console.type("lost too"));
  ASSERT_TRUE(console.type("\x1b]7503;reopen\a"));
  ASSERT_TRUE(eventually([&] { return count(console.screen(), note(name)) == 2; })) << console.screen();
  EXPECT_EQ(count(console.screen(), told), 1u);

  // An unknown word is swallowed; a break on a pseudo-terminal does nothing
  // that shows; a sequence cut across two reads goes to the port as bytes.
  ASSERT_TRUE(console.type("a\x1b]7503;hello\ab\x1b]7503;break\ac"));
  EXPECT_EQ(pair.readFar(3), "abc");
  ASSERT_TRUE(console.type("\x1b]7503;rel"));
  EXPECT_EQ(pair.readFar(10), "\x1b]7503;rel");
  ASSERT_TRUE(console.type("ease\a"));
  EXPECT_EQ(pair.readFar(5), "ease\a");
  EXPECT_THAT(console.screen(), Not(HasSubstr("Could not")));

  // Notes are whole lines between the port's bytes, however busy it is.
  ASSERT_EQ(fcntl(pair.far(), F_SETFL, O_NONBLOCK), 0);  // nobody reads once released
  std::thread writer([&] {
    const std::string chunk(4096, 'x');
    for (int i = 0; i < 50; ++i)
      if (::write(pair.far(), chunk.data(), chunk.size()) < 0) break;
  });
  ASSERT_TRUE(console.type("\x1b]7503;release\a"));
  writer.join();
  ASSERT_TRUE(console.watch->waitFor("Reopen Port takes it back]"));
  const std::string after = console.screen();
  const auto released = after.rfind("Released ");
  ASSERT_NE(released, std::string::npos);
  EXPECT_EQ(after.substr(released - 7, 7), "\r\n\x1b[2m[");
}

TEST(SerialConsole, ExclusiveUseRefusesAnotherUser) {
  SocatPair pair;
  ASSERT_TRUE(pair.ready());
  ASSERT_EQ(::chmod(pair.a.c_str(), 0666), 0);  // the device, not its owner, is what refuses
  const int fd = ::open(pair.a.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ioctl(fd, TIOCEXCL), 0);
  Child other = Child::spawn({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", kProgram, "serial",
                              pair.a},
                             {});
  other.closeInput();
  std::string out, err;
  drain(other.out, other.err, out, err, Clock::now() + kWait);
  EXPECT_EQ(other.wait(), 1);
  EXPECT_THAT(out, HasSubstr(note(pair.a + " is in use by another program")));
  ::close(fd);
}

TEST(TelnetConsole, LogsInResizesAndEndsWithThePeer) {
  telnet::testing::TelnetServer server;
  KeepersFolder folder;
  Console console = Console::start(folder, {"telnet", "127.0.0.1", std::to_string(server.port())});
  ASSERT_TRUE(console.watch);
  const std::string name = "telnet 127.0.0.1:" + std::to_string(server.port());
  ASSERT_TRUE(console.watch->waitFor(note(name)));
  EXPECT_THAT(console.screen(), HasSubstr("\x1b]2;127.0.0.1\a"));
  ASSERT_TRUE(console.type("echo in-$((6*7))\r"));
  ASSERT_TRUE(console.watch->waitFor("in-42")) << console.screen();
  // An interrupt: the server answers with a Synch, its data mark sent as
  // urgent data; none of it reaches the screen.
  ASSERT_TRUE(console.type("sleep 30\r"));
  ASSERT_TRUE(console.type("\x03"));
  ASSERT_TRUE(console.watch->waitFor("^C")) << console.screen();
  ASSERT_TRUE(console.type("echo after-$((1+1))\r"));
  ASSERT_TRUE(console.watch->waitFor("after-2")) << console.screen();
  EXPECT_THAT(console.screen(), Not(HasSubstr("\xf2"))) << console.screen();
  // "release" means nothing to a telnet link.
  ASSERT_TRUE(console.type("\x1b]7503;release\a"));
  ASSERT_TRUE(console.watch->conn().resize(111, 33));
  // The window change travels beside the typing (a signal, then the
  // negotiation), so the shell is asked until the new size has reached it.
  EXPECT_TRUE(eventually([&] {
    if (!console.type("stty size\r")) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return console.screen().find("33 111") != std::string::npos;
  })) << console.screen();
  EXPECT_THAT(console.screen(), Not(HasSubstr("Released")));
  ASSERT_TRUE(console.type("exit\r"));
  EXPECT_EQ(console.watch->waitExit(), 0);
  EXPECT_THAT(console.screen(), HasSubstr(note("The session was closed")));
}

}  // namespace
}  // namespace norvo::tovrelkeeper
