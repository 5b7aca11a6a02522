#include "engine/host/console/found.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "base/testing/temp_dir.h"

namespace norvo::console {
namespace {

namespace fs = std::filesystem;

// A /sys/class/tty and a /dev of our own: each terminal with a device link
// or not, and, for ttyS, the port type its UART reported.
struct FakeMachine {
  base::testing::TempDir dir{"console"};
  Roots roots{dir.str() + "/class/tty", dir.str() + "/dev"};

  void tty(const std::string& name, bool device, const std::string& type = "") {
    fs::create_directories(roots.classTty + "/" + name);
    if (device) fs::create_directory_symlink("../../devices/x", roots.classTty + "/" + name + "/device");
    if (!type.empty()) dir.write("class/tty/" + name + "/type", type + "\n");
  }
  void byId(const std::string& name, const std::string& target) {
    fs::create_directories(roots.dev + "/serial/by-id");
    fs::create_symlink(target, roots.dev + "/serial/by-id/" + name);
  }
};

TEST(Found, ListsTerminalsWithHardwareSortedByPath) {
  FakeMachine m;
  m.tty("ttyUSB1", true);
  m.tty("ttyUSB0", true);
  m.tty("ttyACM0", true);
  m.tty("ttyAMA0", true);
  m.tty("ttyS0", true, "4");  // a UART the kernel found
  m.tty("ttyS1", true, "0");  // a placeholder
  m.tty("tty1", false);       // a virtual console
  m.tty("ttyUSB9", false);    // no device behind it
  m.tty("console", true);
  m.byId("usb-FTDI_FT232R_A1-if00-port0", "../../ttyUSB0");
  m.byId("usb-Arduino_Uno_77-if00", "../../ttyACM0");

  std::vector<std::string> got;
  for (const Found& f : ports(m.roots)) got.push_back(f.path + " " + f.name);
  const std::string dev = m.roots.dev;
  EXPECT_EQ(got, (std::vector<std::string>{dev + "/ttyACM0 usb-Arduino_Uno_77-if00", dev + "/ttyAMA0 ",
                                           dev + "/ttyS0 ", dev + "/ttyUSB0 usb-FTDI_FT232R_A1-if00-port0",
                                           dev + "/ttyUSB1 "}));
  EXPECT_EQ(base::dumpLine(toJson(Found{"/dev/ttyUSB1", ""})), R"({"path":"/dev/ttyUSB1"})");
  EXPECT_EQ(base::dumpLine(toJson(Found{"/dev/ttyUSB0", "usb-x"})), R"({"path":"/dev/ttyUSB0","name":"usb-x"})");
}

TEST(Found, NoFoldersNoPorts) {
  base::testing::TempDir dir{"console"};
  EXPECT_TRUE(ports({dir.str() + "/none", dir.str() + "/none"}).empty());
}

}  // namespace
}  // namespace norvo::console
