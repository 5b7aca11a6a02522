#include "connect/snippet_hosts.h"

namespace norvo::connect {

std::vector<snippets::Snippet> snippetsFor(const snippets::SnippetBook& book, const session::TerminalHandle* terminal,
                                           const ConnectModel& connect) {
  std::optional<hosts::Uuid> hostID;
  std::string hostName;
  if (terminal != nullptr && terminal->destination()) {
    if (auto saved = connect.host(*terminal->destination())) hostID = saved->id;
    else hostName = terminal->destination()->host();
  }
  return book.snippetsFor(hostID, hostName);
}

std::string hostLabel(const snippets::SnippetHost& host, const ConnectModel& connect) {
  if (const std::string* name = host.name()) return *name;
  const hosts::Uuid* id = host.savedID();
  if (auto saved = id != nullptr ? connect.savedHostByID(*id) : std::nullopt) return saved->title();
  return "a removed host";
}

std::string hostsSummary(const snippets::Snippet& snippet, const ConnectModel& connect) {
  // Every host it named was forgotten: it shows nowhere, never everywhere.
  if (snippet.noHost) return "No hosts";
  if (snippet.hosts.empty()) return "All hosts";
  std::string summary;
  for (const snippets::SnippetHost& host : snippet.hosts) {
    if (!summary.empty()) summary += ", ";
    summary += hostLabel(host, connect);
  }
  return summary;
}

}  // namespace norvo::connect
