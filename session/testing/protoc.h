// Tests only: what protoc reads in the bytes the bridge would send for a
// message, as protoc's text form. Needs NORVO_PROTOC and NORVO_PROTO_DIR.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/private_file.h"
#include "corebridge/coding.h"
#include "norvo/core/v1/core.pb.h"

namespace norvo::session::testing {

inline std::string decodedByProtoc(const ::norvo::core::v1::AppToCore& message, const std::filesystem::path& folder) {
  auto bytes = corebridge::encode(message);
  EXPECT_TRUE(bytes);
  const std::filesystem::path in = folder / "message.bin", out = folder / "message.txt";
  std::ofstream(in, std::ios::binary) << *bytes;
  const std::string command = std::string(NORVO_PROTOC) + " -I " + NORVO_PROTO_DIR +
                              " --decode=norvo.core.v1.AppToCore norvo/core/v1/core.proto < " + in.string() + " > " +
                              out.string();
  EXPECT_EQ(std::system(command.c_str()), 0);
  return base::readFile(out.string()).value_or("");
}

}  // namespace norvo::session::testing
