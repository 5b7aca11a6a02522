/*
 * Tests raw() on a termios in memory, and open(), speeds and breaks on a pair of pseudo-terminals
 * from socat, so no adapter is needed. Tests that use a pair make their own and stop at once when
 * it is not ready. Since open() holds a port exclusively, the order in which descriptors are
 * opened and closed is part of what these tests check.
 */
#include "engine/host/console/serial.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/host/console/exact_speed.h"
#include "engine/host/console/testing/socat_pair.h"

namespace norvo::console {
namespace {

using ::testing::HasSubstr;

// Closes the descriptor at the end of its scope, also when an ASSERT leaves the test early. That
// lets go of the lock, so the same port can be opened again.
struct Opened {
  int fd = -1;
  ~Opened() {
    if (fd >= 0) ::close(fd);
  }
};

TEST(Serial, RawSetsTheFramingAndFlowAskedFor) {
  struct Case {
    Port port;
    // Bits that must be on and bits that must be off after raw(), for c_cflag and c_iflag.
    tcflag_t cflagSet, cflagClear, iflagSet, iflagClear;
  };
  const Case cases[] = {
      {Port{.device = "x"}, CS8 | CREAD | CLOCAL, PARENB | CSTOPB | CRTSCTS, 0, INPCK | IXON | IXOFF},
      {Port{.device = "x", .dataBits = 7, .parity = "even", .stopBits = 2, .flow = "rts/cts"},
       CS7 | PARENB | CSTOPB | CRTSCTS, PARODD, INPCK, IXON | IXOFF},
      {Port{.device = "x", .dataBits = 5, .parity = "odd", .flow = "xon/xoff"}, CS5 | PARENB | PARODD, CSTOPB | CRTSCTS,
       INPCK | IXON | IXOFF, 0},
  };
  for (const Case& c : cases) {
    termios t{};
    // Begins with the flags raw() has to clear switched on, so a flag it forgot would show; from
    // an empty termios it would pass unnoticed.
    t.c_iflag = ICRNL | IXANY | BRKINT | IGNPAR;
    t.c_oflag = OPOST;
    t.c_lflag = ECHO | ICANON | ISIG | IEXTEN;
    t.c_cflag = CS8 | PARENB | PARODD | CSTOPB | CRTSCTS;
    raw(t, c.port);
    SCOPED_TRACE(c.port.framing() + " " + c.port.flow);
    // The size is a field of two bits, so it is compared whole: all bits of CS7 are also set in
    // CS8, and the mask test below would take CS8 for CS7.
    EXPECT_EQ(t.c_cflag & CSIZE, c.cflagSet & CSIZE);
    EXPECT_EQ(t.c_cflag & c.cflagSet, c.cflagSet);
    EXPECT_EQ(t.c_cflag & c.cflagClear, 0u);
    EXPECT_EQ(t.c_iflag & c.iflagSet, c.iflagSet);
    EXPECT_EQ(t.c_iflag & (c.iflagClear | ICRNL | IXANY | BRKINT), 0u);
    EXPECT_EQ(t.c_iflag & IGNPAR, static_cast<tcflag_t>(IGNPAR));  // left as it was
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag, 0u);
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 0);
  }
}

// Standard speeds through the ordinary settings; others (Linux has no
// constant for 7200 or 76800 either) read back exactly.
TEST(Serial, SpeedsReadBack) {
  testing::SocatPair pair;
  ASSERT_TRUE(pair.ready());
  // The first two speeds have constants; the other four go through setExactSpeed().
  for (const long long speed : {115200LL, 230400LL, 250000LL, 1000000LL, 7200LL, 76800LL}) {
    // Declared inside the loop so that the port closes before the next pass opens it; otherwise
    // its own lock would refuse that open.
    Opened port;
    auto fd = open(Port{.device = pair.a, .speed = speed});
    ASSERT_TRUE(fd) << fd.error().text();
    port.fd = *fd;
    EXPECT_EQ(standardSpeed(speed), speed == 115200 || speed == 230400);
    // The kernel fills in the numeric speed for the constants too, so one check serves both ways
    // of setting it.
    auto exact = exactSpeed(port.fd);
    ASSERT_TRUE(exact);
    EXPECT_EQ(*exact, speed);
    termios t{};
    ASSERT_EQ(tcgetattr(port.fd, &t), 0);
    if (speed == 115200) {
      EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B115200));
    } else if (speed == 230400) {
      EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B230400));
    }
  }
}

TEST(Serial, OpenRefusalsAreWordedForTheUser) {
  testing::SocatPair pair;
  ASSERT_TRUE(pair.ready());
  auto missing = open(Port{.device = pair.a + "-gone"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), pair.a + "-gone is not there: is the adapter plugged in?");
  // The device exists here, so the refusal can come from the settings alone.
  auto bad = open(Port{.device = pair.a, .dataBits = 9});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "9 data bits: a port takes 5 to 8");

  {  // the advisory lock of another program
    Opened held;
    // A plain open without exclusive mode, which leaves the lock as the one thing that can refuse
    // open(). Closing `held` at the end of the block releases it.
    held.fd = ::open(pair.a.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_EQ(::flock(held.fd, LOCK_EX), 0);
    auto refused = open(Port{.device = pair.a});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), pair.a + " is in use by another program");
  }
  // Once let go, the port opens; our own hold refuses the next opener.
  auto first = open(Port{.device = pair.a});
  ASSERT_TRUE(first) << first.error().text();
  Opened owned{*first};
  // Exclusive mode refuses an ordinary user here and the lock a privileged one; the message is the
  // same, so the test holds for both.
  auto second = open(Port{.device = pair.a});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(), pair.a + " is in use by another program");

  EXPECT_EQ(openError("/dev/x", EBUSY).text(), "/dev/x is in use by another program");
  EXPECT_EQ(openError("/dev/x", ENODEV).text(), "/dev/x is not there: is the adapter plugged in?");
  // The rest of the text comes from the system, so just the part with the device is checked.
  EXPECT_THAT(openError("/dev/x", EACCES).text(), HasSubstr("/dev/x: "));
}

TEST(Serial, BreakOnAPseudoTerminalSucceeds) {
  testing::SocatPair pair;
  ASSERT_TRUE(pair.ready());
  auto fd = open(Port{.device = pair.a});
  ASSERT_TRUE(fd) << fd.error().text();
  Opened port{*fd};
  // Checks that both ends of the break are accepted; nothing is read at the far end.
  EXPECT_TRUE(sendBreak(port.fd));
}

TEST(Serial, KeepAwakeWithoutAnInhibitorSaysSo) {
  // Copied into a string, because setenv() may invalidate the pointer getenv() returned.
  const std::string path = getenv("PATH") ? getenv("PATH") : "";
  // With this PATH no systemd-inhibit can be found, so the result does not depend on whether the
  // machine has logind.
  setenv("PATH", "/nonexistent", 1);
  EXPECT_FALSE(keepAwake());
  setenv("PATH", path.c_str(), 1);
}

}  // namespace
}  // namespace norvo::console
