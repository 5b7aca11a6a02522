// Fuzzes the operating-system commands and what they keep: each piece of
// the input (pieces end at 0xFF) is either an OSC with a number picked by
// its first byte, or plain output with line feeds, so marks, triggers and
// records meet screens that wrap and scroll. The replay prefix is fed to a
// fresh terminal at the end.
#include <re2/re2.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/term/terminal.h"

namespace {

constexpr std::string_view kNumbers[] = {"0", "2", "4", "7", "8", "9", "10", "11", "12", "52", "99", "133", "633",
                                         "777", "7501"};

norvo::term::Options options() {
  norvo::term::Options o;
  o.columns = 7;
  o.rows = 4;
  o.historyLimit = 16;
  o.hostname = "here";
  o.reply = [](std::string_view) {};
  o.clipboard = [](std::string_view) {};
  o.notify = [](std::string_view, std::string_view) {};
  o.commandFinished = [](const norvo::term::CommandFinished&) {};
  o.triggered = [](const norvo::term::Triggered&) {};
  o.now = [] { return norvo::term::Time(std::chrono::seconds(1)); };
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  norvo::term::Terminal t(options());
  std::vector<norvo::term::Trigger> triggers;
  for (std::string_view p : {"a+", "x*", "(?i)b.c", "$"}) triggers.push_back(*norvo::term::compileTrigger("t", p, true, true));
  t.setTriggers(std::move(triggers));
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  for (size_t start = 0; start <= in.size();) {
    size_t end = in.find('\xff', start);
    if (end == std::string_view::npos) end = in.size();
    std::string_view piece = in.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    const auto pick = static_cast<uint8_t>(piece[0]);
    piece.remove_prefix(1);
    if (pick < 2 * std::size(kNumbers)) {
      std::string osc = "\x1b]" + std::string(kNumbers[pick / 2]) + ";" + std::string(piece);
      osc += pick % 2 == 0 ? "\x07" : "\x1b\\";
      t.write(osc);
    } else if (pick == 0xFE) {
      t.endActive();
    } else {
      t.write(piece);
      t.write("\r\n");
    }
  }
  (void)t.status();
  norvo::term::Terminal fresh(options());
  fresh.write(t.modeSequences());
  if (!(fresh.status() == t.status())) __builtin_trap();
  return 0;
}
