// How the subcommands speak: JSON answers on standard output, failures as
// one line on standard error.
#pragma once

#include <string_view>

#include "base/json.h"

namespace norvo::tovrelkeeper {

// Writes the answer as one line and flushes it.
void writeAnswer(const base::OrderedJson& answer);

// Prints "tovrel-keeper <sub>: <message>" on standard error and returns `status`.
int failWith(std::string_view sub, std::string_view message, int status = 1);

}  // namespace norvo::tovrelkeeper
