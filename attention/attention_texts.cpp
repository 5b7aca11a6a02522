// The words of the notes the tracker makes itself: a program's status and a
// finished command.
#include <utf8proc.h>

#include <cmath>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "attention/attention.h"
#include "push/push_content.h"

namespace norvo::attention {
namespace {

constexpr std::string_view kEllipsis = "\u2026";
constexpr std::string_view kPartJoint = " \u2014 ";

// The byte length of the first `count` user-perceived characters (extended
// grapheme clusters) of `text`, or npos when it has no more than `count`.
// Bytes that are not UTF-8 count one character each.
std::size_t clusterPrefix(std::string_view text, std::size_t count) {
  std::size_t clusters = 0;
  std::size_t at = 0;
  utf8proc_int32_t state = 0;
  utf8proc_int32_t previous = 0;
  while (at < text.size()) {
    utf8proc_int32_t c = 0;
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at);
    utf8proc_ssize_t n = utf8proc_iterate(bytes, static_cast<utf8proc_ssize_t>(text.size() - at), &c);
    if (n <= 0) {
      n = 1;
      c = 0xFFFD;
      state = 0;
    }
    if (at == 0 || utf8proc_grapheme_break_stateful(previous, c, &state)) {
      if (clusters == count) return at;
      ++clusters;
    }
    previous = c;
    at += static_cast<std::size_t>(n);
  }
  return std::string_view::npos;
}

}  // namespace

Attention::Texts Attention::statusTexts(const tv1::TerminalStatus& status) {
  Texts texts;
  texts.title = !status.title().empty() ? status.title() : push::PushContent::programName(status.app());
  if (!status.message().empty()) {
    texts.body = status.message();
  } else if (status.state() == "done") {
    texts.body = "Finished";
  } else if (status.kind() == "permission") {
    texts.body = "Needs your permission";
  } else if (status.kind() == "question") {
    texts.body = "Has a question for you";
  } else if (status.kind() == "auth") {
    texts.body = "Needs you to sign in";
  } else {
    texts.body = "Is waiting for you";
  }
  return texts;
}

Attention::Texts Attention::commandTexts(const tv1::TerminalCommandFinished& command) {
  Texts texts;
  const std::string& text = command.command();
  if (clusterPrefix(text, kTitleCharacters) == std::string_view::npos)
    texts.title = text;
  else
    texts.title = text.substr(0, clusterPrefix(text, kTitleCharacters - 1)) + std::string(kEllipsis);
  std::vector<std::string> parts;
  if (!command.has_exit_code()) {
    parts.push_back("Ended");
  } else if (command.exit_code() == 0) {
    parts.push_back("Finished");
  } else {
    parts.push_back("Failed");
    parts.push_back(fmt::format("exit {}", command.exit_code()));
  }
  if (command.has_duration_ms()) parts.push_back(durationText(static_cast<double>(command.duration_ms()) / 1000.0));
  texts.body = fmt::format("{}", fmt::join(parts, kPartJoint));
  return texts;
}

std::string Attention::durationText(double seconds) {
  const long long r = std::llround(seconds);  // halves away from zero
  if (r < 60) return fmt::format("{} s", r);
  if (r < 3600) {
    const long long m = r / 60;
    if (r % 60 == 0) return fmt::format("{} min", m);
    return fmt::format("{} min {} s", m, r - 60 * m);
  }
  // From an hour on, to the nearest minute.
  const long long t = r + 30;
  const long long h = t / 3600;
  const long long n = (t / 60) % 60;
  if (n == 0) return fmt::format("{} h", h);
  return fmt::format("{} h {} min", h, n);
}

}  // namespace norvo::attention
