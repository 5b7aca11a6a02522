// The threads that move a command's bytes: its output to a Writer, a Reader
// to its input.
#pragma once

#include <functional>
#include <thread>

#include "base/error.h"
#include "core/files/io.h"

namespace norvo::files {

// Hands everything `source` gives to `sink` until `source` ends (0 or an
// error). Once `sink` fails the rest is still taken and dropped, so the
// command is never left waiting on a full stream.
void drain(const std::function<base::Result<std::size_t>(char*, std::size_t)>& source, Writer& sink);

// Feeds `input` to `sink` until the input ends or `sink` fails, then calls `done`.
void feed(Reader& input, const std::function<base::Status(std::string_view)>& sink, const std::function<void()>& done);

}  // namespace norvo::files
