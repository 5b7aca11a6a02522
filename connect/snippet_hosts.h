// The snippets of a terminal and the names of a snippet's hosts: both ask
// the connect model which saved host a destination names, so they live
// beside it rather than in the snippet library.
//
// The host rule: a shell on a saved host gets the snippets for every host
// and those naming that host by its id, never by name; a shell on a host
// outside the book gets those naming its host name exactly (letter case
// counts); a shell on this computer, or no shell, gets only those for every
// host.
#pragma once

#include <string>
#include <vector>

#include "connect/connect_model.h"
#include "snippets/snippets_model.h"

namespace norvo::connect {

// The snippets shown for `terminal` (none: no terminal in front), in book order.
std::vector<snippets::Snippet> snippetsFor(const snippets::SnippetBook& book, const session::TerminalHandle* terminal,
                                           const ConnectModel& connect);
inline std::vector<snippets::Snippet> snippetsFor(const snippets::SnippetsModel& model,
                                                  const session::TerminalHandle* terminal, const ConnectModel& connect) {
  return snippetsFor(model.book(), terminal, connect);
}

// A named host's name; a saved host's title, or "a removed host" once it
// left the book.
std::string hostLabel(const snippets::SnippetHost& host, const ConnectModel& connect);
// "All hosts", or the labels of its hosts joined with ", ".
std::string hostsSummary(const snippets::Snippet& snippet, const ConnectModel& connect);

}  // namespace norvo::connect
