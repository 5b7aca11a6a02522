// LetInSheet: the state of the "Who May Log In" sheet for one saved host of
// a shared group. The user decides which team members' device keys may log
// in to the host's account; the core reads and writes the account's
// authorized_keys, one HostKeys request to load and one to save. What the
// lines mean and what a save sends is worked out in hosts/host_line.h; this
// model holds what the host said, the user's switches and the pasted key.
//
// Derived values are computed on each call from the book as it is now, so a
// book that changes while the sheet is open is followed. A member key whose
// text could not be written as a sound line (see HostLine::soundKeyText) is
// never offered: it is listed with the keys no person of the share
// published, each saying why (options in the text, say).
//
// Observed; main thread only. Every reply operation holds the state, so an
// answer that comes after the sheet closed only updates what nobody shows.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/observable.h"
#include "hosts/host_book.h"
#include "hosts/host_line.h"
#include "norvo/core/v1/core.pb.h"

namespace norvo::session {
class TerminalSession;
}

namespace norvo::connect {

namespace cv1 = ::norvo::core::v1;
class ConnectModel;

class LetInSheet : public base::Observable, public std::enable_shared_from_this<LetInSheet> {
 public:
  using Answer = std::function<void(const cv1::HostKeysDone&)>;
  // Sends one HostKeys request and hands over its answer once.
  using Send = std::function<void(cv1::HostKeys request, Answer answer)>;

  // `connect` outlives the sheet; `send` and `done` are required.
  static std::shared_ptr<LetInSheet> make(hosts::SavedHost host, ConnectModel& connect, Send send,
                                          std::function<void()> done);

  // ---- State
  const hosts::SavedHost& host() const { return host_; }
  const std::optional<std::vector<hosts::HostLine>>& tagged() const { return tagged_; }
  const std::set<std::string>& present() const { return present_; }
  const std::set<std::string>& wanted() const { return wanted_; }
  const std::set<std::string>& keep() const { return keep_; }
  const std::string& pasted() const { return pasted_; }
  const std::optional<std::string>& failure() const { return failure_; }
  bool saving() const { return saving_; }
  // Neither loaded nor failed: the first answer is still out (or never
  // goes, without a group).
  bool asking() const { return !tagged_ && !failure_; }

  // ---- Derived from the state and the book as it is now
  std::string groupName() const;
  const hosts::GroupTeam* team() const;
  // The account the sheet edits, as "user@host" with ":port" unless 0 or 22.
  std::string account() const;
  // Keys of the team's people, in the team's order; this device's never.
  std::vector<hosts::MemberPair> offered() const;
  // Keys no person of the share published, or whose text is not a sound
  // key, each with why it is not offered.
  struct NotOffered {
    hosts::TeamMemberKey key;
    std::string why;
    std::string fingerprint;  // of the blob its text holds; empty when none
  };
  std::vector<NotOffered> notOffered() const;
  hosts::GroupTeam::Standing standing(const hosts::MemberPair& pair) const;
  // The pair's tagged lines whose blob is not its login blob, of any kind.
  std::vector<hosts::HostLine> oldLines(const hosts::MemberPair& pair) const;
  bool isWanted(const hosts::MemberPair& pair) const;
  // The tagged lines of no offered pair, grouped by holder, login first.
  std::vector<std::vector<hosts::HostLine>> otherLines() const;
  bool isKept(const std::vector<hosts::HostLine>& group) const;
  std::optional<std::string> pastedLine() const;
  hosts::GroupTeam::LetIn letIn() const;
  std::vector<hosts::GroupTeam::Change> shownChanges() const;
  std::vector<std::string> checkBlobs() const;
  bool canSave() const;

  // ---- Operations
  // The sheet is shown: tells the sync side the team was looked at, then loads.
  void appear();
  void load();
  void setWanted(const hosts::MemberPair& pair, bool on);
  void setKept(const std::vector<hosts::HostLine>& group, bool on);
  void setPasted(std::string text);
  void save();
  // Closes the sheet; nothing is sent.
  void cancel();

 private:
  LetInSheet(hosts::SavedHost host, ConnectModel& connect, Send send, std::function<void()> done);
  const hosts::HostBook& book() const;
  cv1::HostKeys request() const;
  // A read of the host's lines; `resetSwitches` after a first load, not after a failed save.
  void read(bool resetSwitches, bool showError);
  void takeAnswer(const cv1::HostKeysDone& answer);
  void close();

  hosts::SavedHost host_;
  ConnectModel& connect_;
  Send send_;
  std::function<void()> done_;
  bool closed_ = false;

  std::optional<std::vector<hosts::HostLine>> tagged_;
  std::set<std::string> present_;
  std::set<std::string> wanted_;
  std::set<std::string> keep_;
  std::string pasted_;
  std::optional<std::string> failure_;
  bool saving_ = false;
};

// A sheet's `send` through the session's HostKeys request, holding the
// session weakly: once it is gone, an answer comes at once with the core's
// "the core is not running".
LetInSheet::Send hostKeysThrough(std::weak_ptr<session::TerminalSession> session);

}  // namespace norvo::connect
