// The dialogs of the core's questions and of other trust events, as plain
// descriptions the dialog kit draws: a host key to trust, a password, a key
// file's passphrase, a server's prompt, this device's key to install, a host
// key that changed, an old key to forget, and a host that cannot be opened.
//
// Every action and the cancel path of a question's dialog send exactly one
// answer through the given function, with the question's id.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "kit/dialog.h"
#include "kit/tile.h"
#include "norvo/core/v1/core.pb.h"

namespace norvo::connect {

namespace cv1 = ::norvo::core::v1;

// Sets one member of an Answer's one-of.
using AnswerEditor = std::function<void(cv1::Answer&)>;
// Sends an answer: the question's id and the editor that fills it.
using AnswerFunction = std::function<void(std::uint64_t, const AnswerEditor&)>;

// What the texts name besides the question.
struct DialogNames {
  std::string appName;     // the app's name as users see it
  std::string home;        // the user's home folder, for "~/" paths
  std::string deviceName;  // this device's name
  // Whether what this device trusts goes to the user's other devices now.
  std::function<bool()> synced;
  bool syncing() const { return synced && synced(); }
};

// None for a signing question or one without a kind.
std::optional<kit::DialogContent> questionDialog(const cv1::Question& question, const kit::TileLook& tile,
                                                 AnswerFunction answer, const DialogNames& names);
kit::DialogContent hostKeyChangedDialog(const cv1::HostKeyChanged& changed, std::function<void()> forgetOldKey,
                                        const DialogNames& names);
kit::DialogContent forgetKeyDialog(const std::string& host, std::function<void()> forget, bool synced);
kit::DialogContent cannotOpenDialog(const std::string& name, const std::string& reason);

// The last piece of `host` split at "@" (empty pieces dropped), else `host`.
std::string hostPart(const std::string& host);
// Whether a server's prompt asks for a one-time code.
bool asksForOneTimeCode(const std::string& prompt);

}  // namespace norvo::connect
