// What happens when the name an item would take is already taken: a policy
// for the whole operation, and for the asking policy a question to the user
// whose answer may hold for every later clash of the same operation.
#pragma once

#include <functional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "core/files/entry.h"

namespace norvo::files {

// Why an operation ended at a taken name: the user or the policy stopped it.
inline constexpr const char* kStoppedAtName = "stopped at a name taken";

enum class Policy { kKeepBoth = 0, kAsk = 1, kReplace = 2, kSkip = 3 };

// The numbers are the app's answers to a taken name; any other stops.
enum class Choice { kStop = 0, kReplace = 1, kKeepBoth = 2, kSkip = 3 };

// What the user is asked about.
struct Conflict {
  Entry incoming;      // the item being placed, on its own host
  Entry existing;      // the item that holds the name
  std::string folder;  // the folder they meet in, expanded
  int remaining = 0;   // items of the operation after this one
};

struct Answer {
  Choice choice = Choice::kStop;
  bool forAll = false;
};

using Ask = std::function<base::Result<Answer>(const base::Context&, const Conflict&)>;

// One per operation: an answer for all holds until the operation ends.
class Resolver {
 public:
  Resolver(Policy policy, Ask ask) : policy_(policy), ask_(std::move(ask)) {}
  [[nodiscard]] base::Result<Choice> decide(const base::Context& ctx, const Conflict& conflict);

 private:
  Policy policy_;
  Ask ask_;
  bool remembered_ = false;
  Choice choice_ = Choice::kStop;
};

// The choice as the app numbers it, anything unknown read as stop.
Choice choiceOf(int number);

}  // namespace norvo::files
