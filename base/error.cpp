/*
 * Builds errors from errno and walks the chain of causes, outermost first, to join the messages,
 * search them or reach the innermost one.
 */
#include "base/error.h"

#include <cstring>

namespace norvo::base {

Error Error::fromErrno(std::string message, int err) {
  // Errors read as one lower-case sentence, so the system's text loses its capital.
  std::string text = std::strerror(err);
  // A capital followed by another capital stays, since it may open an acronym: "No such file"
  // becomes "no such file", while "RPC ..." is left alone.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && (text.size() < 2 || !(text[1] >= 'A' && text[1] <= 'Z')))
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return Error(std::move(message), Error(std::move(text), err));
}

std::string Error::text() const {
  std::string out = message_;
  for (const Error* c = cause(); c != nullptr; c = c->cause()) {
    if (!out.empty() && !c->message_.empty()) out += ": ";
    out += c->message_;
  }
  return out;
}

bool Error::has(std::string_view message) const {
  for (const Error* e = this; e != nullptr; e = e->cause())
    if (e->message_ == message) return true;
  // Whole messages are compared, layer by layer, so joined text from text() does not match.
  return false;
}

const Error* Error::findCode(int code) const {
  for (const Error* e = this; e != nullptr; e = e->cause())
    if (e->code_ == code) return e;
  return nullptr;
}

const Error& Error::root() const {
  const Error* e = this;
  while (e->cause() != nullptr) e = e->cause();
  return *e;
}

}  // namespace norvo::base
