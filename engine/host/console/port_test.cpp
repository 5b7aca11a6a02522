/*
 * Runs Port::check() over a table of settings and compares the whole message, then checks the
 * short form that framing() builds. No device is opened.
 */
#include "engine/host/console/port.h"

#include <gtest/gtest.h>

namespace norvo::console {
namespace {

TEST(Port, CheckNamesTheFirstBadSetting) {
  struct Case {
    Port port;
    std::string error;  // "" for settings a port takes
  };
  // Starts from a port that passes and applies one change to it, so a refusal can come from
  // nothing but the fields the case touches.
  auto with = [](auto change) {
    Port p{.device = "/dev/ttyUSB0"};
    change(p);
    return p;
  };
  // Cases with two bad fields pin the order of the tests: an empty device with speed 0 reports the
  // device, and 9 data bits with 3 stop bits reports the data bits.
  const Case cases[] = {
      {with([](Port&) {}), ""},
      {with([](Port& p) { p.dataBits = 5, p.stopBits = 2, p.parity = "odd", p.flow = "xon/xoff"; }), ""},
      {with([](Port& p) { p.device.clear(), p.speed = 0; }), "no serial port named"},
      {with([](Port& p) { p.speed = -1; }), "speed -1 is not a speed"},
      {with([](Port& p) { p.dataBits = 9, p.stopBits = 3; }), "9 data bits: a port takes 5 to 8"},
      {with([](Port& p) { p.dataBits = 4; }), "4 data bits: a port takes 5 to 8"},
      {with([](Port& p) { p.stopBits = 0; }), "0 stop bits: a port takes 1 or 2"},
      {with([](Port& p) { p.parity = "Even", p.flow = "x"; }), "parity \"Even\": none, even or odd"},
      {with([](Port& p) { p.flow = "rts"; }), "flow control \"rts\": none, rts/cts or xon/xoff"},
  };
  for (const Case& c : cases) {
    auto r = c.port.check();
    EXPECT_EQ(r ? "" : r.error().text(), c.error);
  }
}

TEST(Port, Framing) {
  EXPECT_EQ(Port{}.framing(), "8N1");
  EXPECT_EQ((Port{.device = "", .dataBits = 7, .parity = "even", .stopBits = 2}).framing(), "7E2");
  // The stop bits keep their default of 1, hence the last digit.
  EXPECT_EQ((Port{.device = "", .dataBits = 5, .parity = "odd"}).framing(), "5O1");
}

}  // namespace
}  // namespace norvo::console
