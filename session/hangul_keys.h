// Commands typed while the Korean 2-set input source was on: the Hangul they
// became turned back into the Latin keys that were pressed, so the app can
// offer to run the command that was meant (햣 was typed as g, i, t: git).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace norvo::session {

class HangulKeys {
 public:
  // `text` with every precomposed Hangul syllable and every compatibility
  // jamo replaced by the keys that type it on the 2-set layout; none when the
  // text holds neither.
  static std::optional<std::string> latinKeys(std::string_view text);
  // The command meant by `command`, which ended with `exitCode`: only for a
  // command that was not found (127) whose command word was Hangul and whose
  // keys make a plausible command word.
  static std::optional<std::string> meantCommand(std::string_view command, std::int32_t exitCode);
};

}  // namespace norvo::session
