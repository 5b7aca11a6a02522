// Tests only: raw text sent to a socket of the pages road, as a hostile
// agent would send it, and the one reply it gets.
#pragma once

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <future>
#include <string>

#include "engine/host/pages/detail/io.h"
#include "engine/host/pages/pages.h"
#include "engine/keeper/listener.h"

namespace norvo::pages::testing {

// The reply, read while the text may still be going: a listener answers
// once it has seen enough, and refuses the rest of a large text.
inline Reply answerTo(const std::string& socket, const std::string& text) {
  using namespace std::chrono_literals;
  auto fd = keeper::dialUnix(socket, 5000ms);
  EXPECT_TRUE(fd) << (fd ? "" : fd.error().text());
  if (!fd) return {};
  auto writing = std::async(std::launch::async, [&] { (void)detail::writeAll(fd->get(), text, Clock::now() + 30s); });
  auto said = detail::readerOf(fd->get(), Clock::now() + 30s).next();
  ::shutdown(fd->get(), SHUT_RDWR);
  writing.wait();
  EXPECT_TRUE(said && *said) << (said ? "nothing" : said.error().text());
  if (!said || !*said) return {};
  return replyOf(**said).value_or(Reply{});
}

// A click whose `args` nests `levels` arrays.
inline std::string deepRequest(int levels) {
  return R"({"keeper":"0123456789abcdef","command":"click","args":)" + std::string(levels, '[') +
         std::string(levels, ']') + "}\n";
}

}  // namespace norvo::pages::testing
