// The senders for keys, files, transfers, forwards, push commands, serial
// ports and SSH configuration, as protoc reads what they send, and how their
// answers come back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing/temp_dir.h"
#include "session/terminal_session.h"
#include "session/testing/protoc.h"
#include "session/testing/session_fixture.h"

namespace norvo::session {
namespace {

using testing::SessionTest;

// Calls the senders one after another and compares the whole record as one text, so a stray field,
// a missing message or a changed order fails the test.
TEST_F(SessionTest, SendersCarryExactlyTheirFieldsAsProtocReadsThem) {
  const cv1::Destination far = sshTo("far");
  // The terminal's number 5 comes back in the second download below, which names the terminal
  // where the first names a destination.
  auto handle = open(5, far);
  // A start value that is not the expected 1, so the check also fails if the listener is not
  // called.
  std::size_t sentBeforeForgetting = 99;
  session_->onHostKeyForgotten = [&](const std::string& host) {
    EXPECT_EQ(host, "far");
    sentBeforeForgetting = sent_->messages().size();
  };
  cv1::TrustedHostKey key;
  key.set_host("far");
  key.set_key("ssh-ed25519 AAAAC3");
  session_->trustHostKeys({key}, 40);
  // The listener sees one message, the trust_host_keys above; the forget_host_key request is sent
  // after it returns.
  session_->forgetHostKey("far", "", 41);
  EXPECT_EQ(sentBeforeForgetting, 1u) << "the listener hears before the core";
  // The first sender here to draw on the session's own count, so it gets 1, removeKeys 2 and
  // listPlaces 3. That makes getInfo's number 4.
  session_->readSSHFolder(nullptr);
  session_->removeKeys({"AAAAB3"}, far, nullptr);
  session_->listPlaces(far, nullptr);
  const std::uint64_t info = session_->getInfo("/etc/hosts", far, nullptr);
  EXPECT_EQ(info, 4u);
  // Repeats the number of the request it ends and takes no new one, so the next numbered request,
  // the first push command, gets 5.
  session_->cancelFileOp(info);
  session_->answerNameTaken(9, cv1::AnswerNameTaken::CHOICE_KEEP_BOTH, true);
  // Transfers have their own count, so the two downloads are 1 and 2 although request numbers 1
  // and 2 are already taken.
  auto fetched = session_->download("/var/log/syslog", far, "/tmp/dl/syslog", nullptr);
  session_->downloadFromTerminal("/srv/data/", handle, "/tmp/dl/data", nullptr);
  session_->cancelTransfer(*fetched);
  session_->stopForward(12);
  // Without a destination the command goes out with here set; the next call names a host and has
  // destination in its place.
  session_->pushCommand(std::nullopt, "list", {"-a"}, "in", nullptr);
  session_->pushCommand(far, "add", {}, "", nullptr);
  session_->listSerialPorts(far, nullptr);
  session_->readSSHConfig("/tmp/cfg", nullptr);
  // Sends neither path nor number: the empty list_hosts at the end of the expected text.
  session_->rereadSSHConfig();

  base::testing::TempDir dir("nv-senders");
  std::string texts;
  // The separator keeps the message borders visible in the joined text.
  for (const auto& m : sent_->messages()) texts += testing::decodedByProtoc(m, dir.path()) + "--\n";
  // Caller-chosen identifiers leave the request count at 1; transfers count apart.
  EXPECT_EQ(texts, R"(trust_host_keys {
  keys {
    host: "far"
    key: "ssh-ed25519 AAAAC3"
  }
  request_id: 40
}
--
forget_host_key {
  host: "far"
  request_id: 41
}
--
read_ssh_folder {
  request_id: 1
}
--
remove_keys {
  request_id: 2
  destination {
    host: "far"
    user: "me"
  }
  blobs: "AAAAB3"
}
--
list_places {
  request_id: 3
  destination {
    host: "far"
    user: "me"
  }
}
--
get_info {
  request_id: 4
  destination {
    host: "far"
    user: "me"
  }
  path: "/etc/hosts"
}
--
cancel_file_op {
  request_id: 4
}
--
answer_name_taken {
  request_id: 9
  choice: CHOICE_KEEP_BOTH
  for_all: true
}
--
download {
  transfer_id: 1
  remote_path: "/var/log/syslog"
  local_path: "/tmp/dl/syslog"
  destination {
    host: "far"
    user: "me"
  }
}
--
download {
  transfer_id: 2
  terminal_id: 5
  remote_path: "/srv/data/"
  local_path: "/tmp/dl/data"
}
--
cancel_transfer {
  transfer_id: 1
}
--
stop_forward {
  forward_id: 12
}
--
push_command {
  request_id: 5
  here: true
  command: "list"
  args: "-a"
  input: "in"
}
--
push_command {
  request_id: 6
  destination {
    host: "far"
    user: "me"
  }
  command: "add"
}
--
list_serial_ports {
  request_id: 7
  destination {
    host: "far"
    user: "me"
  }
}
--
list_hosts {
  path: "/tmp/cfg"
  request_id: 8
}
--
list_hosts {
}
--
)");
}

// Numbers four requests, plays answers for three of them out of order, and then sends a file
// operation while the core is down.
TEST_F(SessionTest, FileBrowserSendersNumberTheirRequestsAndFileTheirCompletions) {
  const cv1::Destination far = sshTo("far");
  std::vector<std::string> heard;
  EXPECT_EQ(session_->listFolder(far, "~", 1700000000, [&](const cv1::Folder& f) { heard.push_back("folder " + f.path()); }), 1u);
  cv1::FileOp op;
  op.set_request_id(77);  // the session numbers it
  op.set_kind(cv1::FileOp::KIND_RENAME);
  op.add_paths("/srv/a");
  op.set_target("b");
  // The returned number is 2, not the 77 set in the message, and the decoded text below shows 2 as
  // well.
  const std::uint64_t renamed = session_->fileOp(
      op, {.done = [&](const cv1::FileOpDone& d) { heard.push_back("done " + d.error()); },
           .nameTaken = nullptr,
           .progress = [&](const cv1::FileOpProgress& p) { heard.push_back("progress " + p.name()); }});
  EXPECT_EQ(renamed, 2u);
  EXPECT_EQ(session_->searchFiles(far, "/srv", "log", true, [&](const cv1::Found& f) {
    heard.push_back("found " + std::to_string(f.entries_size()) + (f.done() ? " done" : ""));
  }), 3u);
  // A request without a completion still takes a number.
  EXPECT_EQ(session_->makeThumbnail(far, "/srv/a.png", 256, nullptr), 4u);

  base::testing::TempDir dir("nv-file-senders");
  std::string texts;
  for (const auto& m : sent_->messages()) texts += testing::decodedByProtoc(m, dir.path()) + "--\n";
  EXPECT_EQ(texts, R"(list_folder {
  request_id: 1
  destination {
    host: "far"
    user: "me"
  }
  path: "~"
  unless_modified: 1700000000
}
--
file_op {
  request_id: 2
  kind: KIND_RENAME
  paths: "/srv/a"
  target: "b"
}
--
search_files {
  request_id: 3
  destination {
    host: "far"
    user: "me"
  }
  path: "/srv"
  query: "log"
  hidden: true
}
--
make_thumbnail {
  request_id: 4
  destination {
    host: "far"
    user: "me"
  }
  path: "/srv/a.png"
  pixels: 256
}
--
)");

  // The message is kept between the plays, so the second part holds the same single entry plus
  // done: "found 1", then "found 1 done".
  cv1::CoreToApp m;
  m.mutable_found()->set_request_id(3);
  m.mutable_found()->add_entries()->set_name("log.txt");
  play(m);
  m.mutable_found()->set_done(true);
  play(m);
  play(m);  // the search's completion left with its last part
  m.Clear();
  // Progress reaches its own callback under the operation's number and does not end the operation.
  m.mutable_file_op_progress()->set_request_id(2);
  m.mutable_file_op_progress()->set_name("a");
  play(m);
  m.Clear();
  // The first request is answered last: answers are matched by number, not by the order of
  // sending.
  m.mutable_folder()->set_request_id(1);
  m.mutable_folder()->set_path("/home/me");
  play(m);
  EXPECT_EQ(heard, (std::vector<std::string>{"found 1", "found 1 done", "progress a", "folder /home/me"}));

  // A file operation that cannot reach the core still ends, on a later turn.
  heard.clear();
  *running_ = false;
  session_->fileOp(op, {.done = [&](const cv1::FileOpDone& d) { heard.push_back("done " + d.error()); },
                        .nameTaken = {},
                        .progress = {}});
  // The caller has its request number back before done can run; the failure waits in the queue
  // until runPending.
  EXPECT_TRUE(heard.empty());
  queue_->runPending();
  EXPECT_EQ(heard, (std::vector<std::string>{"done the core is not running"}));
}

// Covers a transfer from its making to its end: number, name and starting state, where it is
// listed, and a single call of the ended callback.
TEST_F(SessionTest, DownloadsMakeTheirTransfersAndEndThemOnce) {
  auto handle = open(5, sshTo("far"));
  std::vector<std::string> ended;
  auto note = [&](FileTransfer& t) { ended.push_back(t.name()); };
  session_->checkPattern("x", nullptr);  // requests and transfers count apart
  // Gets transfer number 1 although checkPattern has just gone out as a request.
  auto plain = session_->download("/var/log/syslog", sshTo("far"), "/tmp/syslog", note);
  auto fromTerminal = session_->downloadFromTerminal("/srv/data/", handle, "/tmp/data", note);
  struct Expected {
    std::shared_ptr<FileTransfer> transfer;
    std::uint64_t id;
    std::string name;
  };
  // The folder "/srv/data/" is shown as "data", without its closing slash.
  for (const auto& [transfer, id, name] : {Expected{plain, 1, "syslog"}, Expected{fromTerminal, 2, "data"}}) {
    EXPECT_EQ(transfer->id(), id);
    EXPECT_EQ(transfer->name(), name);
    EXPECT_FALSE(transfer->isUpload());
    EXPECT_EQ(transfer->done(), 0);
    EXPECT_EQ(transfer->total(), 0);
    EXPECT_EQ(transfer->state(), FileTransfer::State(FileTransfer::Running{}));
    EXPECT_TRUE(session_->transfers.contains(id));
  }
  EXPECT_EQ(handle->transfers(), std::vector<std::shared_ptr<FileTransfer>>{fromTerminal})
      << "only the terminal's own download shows on it";
  // Transfer 2 is reported done twice. The second report finds it already ended, so note runs for
  // 2, then for 1, and not again.
  for (std::uint64_t id : {2, 1, 2}) {
    cv1::CoreToApp m;
    m.mutable_transfer()->set_transfer_id(id);
    m.mutable_transfer()->set_state(cv1::Transfer::STATE_DONE);
    play(m);
  }
  EXPECT_EQ(ended, (std::vector<std::string>{"data", "syslog"}));
  // An ended transfer also leaves the terminal it was shown on.
  EXPECT_TRUE(handle->transfers().empty());
}

TEST_F(SessionTest, EachPushCallerResumesWithItsOwnAnswerAndRereadingGoesToOnHosts) {
  std::vector<std::string> resumed;
  session_->pushCommand(std::nullopt, "list", {}, "", [&](const cv1::PushCommandDone& d) { resumed.push_back("1 " + d.output()); });
  session_->pushCommand(sshTo("far"), "add", {}, "", [&](const cv1::PushCommandDone& d) {
    resumed.push_back("2 " + d.output() + d.error());
  });
  auto done = [&](std::uint64_t id, const std::string& output, const std::string& error) {
    cv1::CoreToApp m;
    m.mutable_push_command_done()->set_request_id(id);
    m.mutable_push_command_done()->set_output(output);
    m.mutable_push_command_done()->set_error(error);
    play(m);
  };
  // The answers come in the reverse order of the requests, so a match by order would hand them to
  // the wrong callers.
  done(2, "", " no keeper");
  done(1, "here", "");
  // The completion for 1 left with its first answer, so this one reaches nobody.
  done(1, "again", "");
  // The two spaces after the 2 are right: "2 ", an empty output, then the error " no keeper" with
  // its own leading space.
  EXPECT_EQ(resumed, (std::vector<std::string>{"2  no keeper", "1 here"}));

  int heard = 0, read = 0;
  session_->onHosts = [&](const cv1::Hosts& hosts) { heard += hosts.hosts_size(); };
  // The two push commands took 1 and 2, so this read is number 3, the number set on the second
  // answer below.
  session_->readSSHConfig("/tmp/cfg", [&](const cv1::Hosts&) { ++read; });
  session_->rereadSSHConfig();
  cv1::CoreToApp hosts;
  hosts.mutable_hosts()->add_hosts()->set_alias("db");
  // Without a number the answer belongs to the reread and goes to onHosts.
  play(hosts);
  EXPECT_EQ(heard, 1);
  EXPECT_EQ(read, 0) << "the read of a named file still waits for its own answer";
  hosts.mutable_hosts()->set_request_id(3);
  // The message still holds its one host, so heard would become 2 if this numbered answer went to
  // onHosts too.
  play(hosts);
  EXPECT_EQ(read, 1);
  EXPECT_EQ(heard, 1);
}

// The team-lines request goes out numbered; its answer reaches the
// completion once, and a second answer under that number nobody.
TEST_F(SessionTest, HostKeysIsNumberedAndAnsweredOnce) {
  cv1::HostKeys ask;
  *ask.mutable_destination() = sshTo("far");
  ask.set_team("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");
  ask.add_check("AAAAC3");
  ask.add_remove_members("ann");
  std::vector<std::string> heard;
  session_->hostKeys(ask, [&](const cv1::HostKeysDone& done) { heard.push_back(done.error()); });
  const auto sent = sent_->of(cv1::AppToCore::kHostKeys);
  ASSERT_EQ(sent.size(), 1u);
  // Put on the test's own copy after sending, so the comparison shows that the number is the one
  // thing the session changed.
  ask.set_request_id(1);
  EXPECT_EQ(sent[0].host_keys().SerializeAsString(), ask.SerializeAsString());
  cv1::CoreToApp m;
  m.mutable_host_keys_done()->set_request_id(1);
  m.mutable_host_keys_done()->set_error("adding a key on far: no");
  play(m);
  play(m);
  EXPECT_EQ(heard, std::vector<std::string>{"adding a key on far: no"});
}

// Old keys go off every host the core can reach; each host it could not
// reach is named with its reason, once all have answered.
TEST_F(SessionTest, KeysTakenOffHostsNameEveryHostLeftWithThem) {
  std::vector<TerminalSession::KeysLeft> heard;
  session_->takeKeysOff({"OLD"}, {sshTo("a"), sshTo("b"), sshTo("c")},
                        [&](const TerminalSession::KeysLeft& left) { heard.push_back(left); });
  const auto sent = sent_->of(cv1::AppToCore::kRemoveKeys);
  ASSERT_EQ(sent.size(), 3u);
  // Takes the number from the message that was sent, so the test does not depend on where the
  // count stands.
  auto answer = [&](std::size_t i, const std::string& error) {
    cv1::CoreToApp m;
    m.mutable_keys_removed()->set_request_id(sent[i].remove_keys().request_id());
    m.mutable_keys_removed()->set_error(error);
    play(m);
  };
  // Answers come for a, c and b. The failure of c is kept until b, the last one, has answered.
  answer(0, "");
  answer(2, "could not reach the host: timed out");
  EXPECT_TRUE(heard.empty()) << "b has not answered";
  answer(1, "");
  ASSERT_EQ(heard.size(), 1u);
  ASSERT_EQ(heard[0].size(), 1u);
  EXPECT_EQ(heard[0][0].first.host(), "c");
  EXPECT_EQ(heard[0][0].second, "could not reach the host: timed out");

  // With the core stopped every host is left, and said.
  heard.clear();
  session_->stop();
  session_->takeKeysOff({"OLD"}, {sshTo("a")}, [&](const TerminalSession::KeysLeft& left) { heard.push_back(left); });
  // The failed reply for the host waits in the queue, and its error text is what makes takeKeysOff
  // count the host as left.
  queue_->runPending();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].size(), 1u);
}

}  // namespace
}  // namespace norvo::session
