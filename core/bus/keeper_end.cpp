/*
 * Turns the record of how a kept shell ended into a protocol message for the app and into an
 * English sentence. Both read the same `how` word, but the message maps it to an enum while the
 * sentence picks its wording directly. The exit of the shell's program is told separately from the
 * end of its keeper, so a record can carry either or both.
 */
#include "core/bus/keeper_end.h"

#include <ctime>

#include <fmt/format.h>

namespace norvo::bus {
namespace {

using core::v1::KeeperEnd;

// A word not listed here becomes unspecified instead of failing, so the rest of the record still
// reaches the app.
KeeperEnd::How howOf(const std::string& word) {
  if (word == "closed") return KeeperEnd::HOW_CLOSED;
  if (word == "stopped") return KeeperEnd::HOW_STOPPED;
  if (word == "expired") return KeeperEnd::HOW_EXPIRED;
  if (word == "lost") return KeeperEnd::HOW_LOST;
  if (word == "signalled") return KeeperEnd::HOW_SIGNALLED;
  return KeeperEnd::HOW_UNSPECIFIED;
}

// " at 2025-03-07 09:05" in local time, or nothing when the time is unknown.
std::string timePart(std::int64_t ended) {
  // Zero or less counts as unknown, and the sentence then simply ends without a time.
  if (ended <= 0) return {};
  const std::time_t t = static_cast<std::time_t>(ended);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return {};
  return fmt::format(" at {:04d}-{:02d}-{:02d} {:02d}:{:02d}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                     local.tm_hour, local.tm_min);
}

// Shared by the code that appends it and the code that cuts it off again, so the two lengths
// cannot drift apart.
constexpr std::string_view kThen = ", then ";

}  // namespace

std::optional<KeeperEnd> keeperEnd(const std::optional<keeper::End>& end) {
  if (!end) return std::nullopt;
  KeeperEnd out;
  out.set_ended(end->ended);
  out.set_how(howOf(end->how));
  // The signal is passed on only for this kind of end, even if the record holds one for another.
  if (out.how() == KeeperEnd::HOW_SIGNALLED) out.set_keeper_signal(end->signal);
  if (end->by) {
    out.set_by(end->by->client);
    out.set_by_id(end->by->clientId);
  }
  if (end->exit) {
    out.set_exited(true);
    out.set_exit_code(static_cast<std::int32_t>(end->exit->code));
    out.set_signal(end->exit->signal);
  }
  return out;
}

std::string endSentence(const keeper::End& end) {
  const std::string at = timePart(end.ended);
  std::string program;
  if (end.exit) {
    // A named signal wins over the code. Either way the text ends in the joining words, ready for
    // the keeper's part to follow.
    program = end.exit->signal.empty() ? fmt::format("its program exited with code {}{}", end.exit->code, kThen)
                                       : fmt::format("its program was ended by {}{}", end.exit->signal, kThen);
  }
  if (end.how == "expired") return program + "no device opened it for a day; it ended" + at;
  if (end.how == "stopped") return program + "it was stopped" + at;
  if (end.how == "signalled") return program + "its keeper was ended by " + end.signal + at;
  if (end.how == "lost")
    return program + "its keeper stopped without a word (killed, or the machine went down); found" + at;
  if (end.how == "closed") {
    if (end.by && !end.by->client.empty()) return program + "it was closed by " + end.by->client + at;
    return program + "it was closed by a device that did not say which" + at;
  }
  if (program.empty()) return "it ended" + at;
  // Nothing follows the program's part here, so the joining words are cut: "its program was ended
  // by SIGHUP, then " loses its last 7 characters before the time is added.
  return program.substr(0, program.size() - kThen.size()) + at;
}

}  // namespace norvo::bus
