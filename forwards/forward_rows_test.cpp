// The texts of the Port Forwarding page's rows.
#include "forwards/forward_rows.h"

#include <gtest/gtest.h>

namespace norvo::forwards {
namespace {

// Sets just the fields the row texts read; the id, pages and the rest keep their defaults.
RunningForward forward(RunningForward::State state, int remote, int wanted, int local, std::string error = {}) {
  RunningForward f;
  f.host = "build-box";
  f.remotePort = remote;
  f.wanted = wanted;
  f.localPort = local;
  f.state = state;
  f.error = std::move(error);
  return f;
}

TEST(ForwardRows, TheStateColumnFollowsTheState) {
  using S = RunningForward::State;
  using T = LineTone;
  struct Case {
    const char* name;
    RunningForward f;
    std::vector<RowLine> lines;
  };
  // The numbers after each state are the remote, the wanted and the local port. A failed forward
  // without a text still expects one line, an empty one, so the column never loses its row.
  const std::vector<Case> cases = {
      {"starting", forward(S::kStarting, 3000, 0, 0), {{"connecting\u2026", T::kSecondary, 12.5}}},
      {"the asked port was taken", forward(S::kRunning, 3000, 0, 3001),
       {{"\u2192 localhost:3001", T::kGreen, 12.5, true}, {"3000 was in use here", T::kSecondary, 11.5}}},
      {"the same port", forward(S::kRunning, 3000, 0, 3000), {{"\u2192 localhost:3000", T::kGreen, 12.5, true}}},
      {"a port asked for", forward(S::kRunning, 3000, 4000, 4001), {{"\u2192 localhost:4001", T::kGreen, 12.5, true}}},
      {"a problem while running",
       forward(S::kRunning, 3000, 0, 3000, "nothing on the host took the connection to port 3000"),
       {{"\u2192 localhost:3000", T::kGreen, 12.5, true},
        {"Nothing on the host took the connection to port 3000.", T::kAmber, 11.5, false, 2}}},
      {"failed", forward(S::kFailed, 3000, 0, 0, "the login was cancelled"),
       {{"The login was cancelled.", T::kRed, 12, false, 2}}},
      {"failed without a text", forward(S::kFailed, 3000, 0, 0), {{"", T::kRed, 12, false, 2}}},
  };
  for (const auto& c : cases) {
    // Names the case in a failure's message, as all cases share the same two checks.
    SCOPED_TRACE(c.name);
    // Compares whole RowLine values, so a wrong tone, size, font flag or line limit fails like a
    // wrong text.
    EXPECT_EQ(stateLines(c.f), c.lines);
    EXPECT_EQ(stopTitle(c.f), c.f.state == S::kFailed ? "Dismiss" : "Stop");
  }
  EXPECT_EQ(runningAddress(forward(S::kRunning, 8080, 0, 8080)), "build-box :8080");
}

// One forward is changed step by step, so later checks rest on earlier assignments. With localPort
// still 0 the local side shows the remote 5432; once it is set, 15432 shows instead.
TEST(ForwardRows, SavedRowsNameTheirHostPortsAndStart) {
  hosts::HostBook book;
  hosts::SavedHost db;
  db.id = hosts::Uuid::random();
  db.label = "db";
  book.hosts.push_back(db);
  hosts::SavedForward f;
  f.hostID = db.id;
  f.remotePort = 5432;
  f.startsWithConnection = true;
  EXPECT_EQ(savedAddress(book, f), "db :5432 \u2192 localhost:5432");
  EXPECT_EQ(savedDetails(f), "opens at localhost:5432 \u00b7 starts with the first connection");
  f.localPort = 15432;
  f.label = "Postgres";
  f.startsWithConnection = false;
  EXPECT_EQ(savedAddress(book, f), "db :5432 \u2192 localhost:15432");
  EXPECT_EQ(savedDetails(f), "Postgres \u00b7 opens at localhost:15432 \u00b7 started by hand");
  // A fresh random id matches no host in the book, just as after the host was removed.
  f.hostID = hosts::Uuid::random();
  EXPECT_EQ(savedHostName(book, f), "a removed host");
}

TEST(ForwardRows, ANewForwardTakesTheFirstHost) {
  hosts::HostBook book;
  EXPECT_FALSE(newForward(book));
  hosts::SavedHost a;
  a.id = hosts::Uuid::random();
  book.hosts.push_back(a);
  hosts::SavedHost b;
  b.id = hosts::Uuid::random();
  book.hosts.push_back(b);
  const auto f = newForward(book);
  // ASSERT rather than EXPECT, because the checks below dereference f.
  ASSERT_TRUE(f);
  EXPECT_EQ(f->hostID, a.id);
  // A remote port of 0 is not one the editor can confirm, so a new forward cannot be saved until a
  // port is typed.
  EXPECT_EQ(f->remotePort, 0);
  EXPECT_EQ(f->localPort, 0);
  EXPECT_TRUE(f->label.empty());
  EXPECT_TRUE(f->startsWithConnection);
  EXPECT_EQ(browserAddress(3001), "http://localhost:3001");
}

}  // namespace
}  // namespace norvo::forwards
