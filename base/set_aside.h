// What a store of the user's tells when it could not read its file and went
// on without it: where the file's bytes are kept, so that the user hears of
// it once, in a dialog, rather than finding a store emptied. The stores are
// plain C++ (sync ledgers, the command history, key records and key marks,
// the layout, the device key); the app shows what they tell once its
// windows are up, and as it comes after that.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace norvo::base {

struct SetAside {
  std::string title;        // "Your command history could not be read"
  std::string path;         // the file
  std::string copyPath;     // where its bytes are kept; empty when no copy could be made
  std::string reason;       // why it could not be read
  std::string consequence;  // what the app does instead, a sentence without its full stop
  friend bool operator==(const SetAside&, const SetAside&) = default;
};

// Told from any thread: to the sink, or kept until one is set.
void tellSetAside(SetAside told);

using SetAsideSink = std::function<void(const SetAside&)>;
// Where what is told goes from now on; what was told before goes there at
// once. An empty sink keeps what is told again. Returns the previous sink.
SetAsideSink setSetAsideSink(SetAsideSink sink);

// What was told and is kept for want of a sink, taken (tests, and the app's
// start before its windows).
std::vector<SetAside> takeSetAside();

}  // namespace norvo::base
