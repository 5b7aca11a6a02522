#include "core/files/conflicts.h"

namespace norvo::files {

Choice choiceOf(int number) {
  switch (number) {
    case 1: return Choice::kReplace;
    case 2: return Choice::kKeepBoth;
    case 3: return Choice::kSkip;
    default: return Choice::kStop;
  }
}

base::Result<Choice> Resolver::decide(const base::Context& ctx, const Conflict& conflict) {
  switch (policy_) {
    case Policy::kKeepBoth: return Choice::kKeepBoth;
    case Policy::kReplace: return Choice::kReplace;
    case Policy::kSkip: return Choice::kSkip;
    case Policy::kAsk: break;
  }
  if (remembered_) return choice_;
  // Nobody to ask: keeping both loses nothing.
  if (!ask_) return Choice::kKeepBoth;
  NORVO_ASSIGN_OR_RETURN(Answer answer, ask_(ctx, conflict));
  if (answer.forAll) {
    remembered_ = true;
    choice_ = answer.choice;
  }
  return answer.choice;
}

}  // namespace norvo::files
