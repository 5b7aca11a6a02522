#include "engine/host/hostboot/hostboot.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace norvo::hostboot {
namespace {

TEST(HostBoot, IdIsTheKernelsBootIdentifierTrimmed) {
  const std::string now = id();
  ASSERT_EQ(now.size(), 36u) << now;  // a UUID in its text form
  EXPECT_EQ(now.find_first_of(" \n"), std::string::npos);
  EXPECT_EQ(id(), now);
}

TEST(HostBoot, UnreadableOrBlankFileGivesEmpty) {
  const auto dir = std::filesystem::temp_directory_path() / ("hostboot-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "blank") << " \n";
  std::ofstream(dir / "padded") << "\t1f2e\n";
  EXPECT_EQ(detail::idFrom((dir / "missing").string()), "");
  EXPECT_EQ(detail::idFrom((dir / "blank").string()), "");
  EXPECT_EQ(detail::idFrom((dir / "padded").string()), "1f2e");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace norvo::hostboot
