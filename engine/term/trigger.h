// Output triggers: regular expressions the emulator matches against each
// finished output line, and the record it reports a match with.
#pragma once

#include <memory>
#include <string>

namespace re2 {
class RE2;
}

namespace norvo::term {

struct Trigger {
  std::string id;  // the app's identifier of the trigger
  std::shared_ptr<const re2::RE2> pattern;
  bool highlight = false;  // give matched cells the highlight attribute
  bool notify = false;     // report matches through the Triggered callback
};

struct Triggered {
  std::string id;
  std::string line;  // the matched line's text, trailing spaces removed
};

}  // namespace norvo::term
