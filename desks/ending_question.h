// The question before closing ends programs that run in shells (an editor
// with unsaved text, a long job): it names them, says what is lost, and
// offers "Don't ask again", which the caller keeps in the settings.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "kit/dialog.h"

namespace norvo::desks {

// `end` runs on "End" with whether "Don't ask again" was ticked; Cancel
// and Escape run nothing.
kit::DialogContent endingQuestion(const std::vector<std::string>& programs, std::function<void(bool dontAskAgain)> end);

}  // namespace norvo::desks
