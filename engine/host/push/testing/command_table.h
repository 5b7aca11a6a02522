// Tests only: one table of `tovrel-keeper push` cases, run wherever the
// program can be run (on this computer, or on a host over SSH) against the
// real files of its push folder.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/json.h"
#include "base/private_file.h"

namespace norvo::push::testing {

// The answer of one run: its standard output, or its failure's text ("push: …").
struct Outcome {
  // Says which of the two strings to read: the table compares `out` for a step that should succeed
  // and `error` for one that should fail.
  bool ok = false;
  std::string out;
  std::string error;
};

// The seam between the table and one way of running the program. The table also opens, links and
// chmods files under folder() by itself, so that path must be reachable from the test's own
// process, and whatever it plants there goes through own() where ownership matters.
class Place {
 public:
  virtual ~Place() = default;
  virtual Outcome push(const std::vector<std::string>& args, const std::string& input) = 0;
  // The push folder the program uses; missing at the start.
  virtual std::string folder() const = 0;
  // Hands a file the test made (not following a link) to the program's user.
  virtual void own(const std::string& path) = 0;
};

// Takes off only line ends and spaces at the back, so "[]\n" becomes "[]". The table compares
// whole strings, and an answer that kept its line end would not equal the expected one.
inline std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Builds the JSON that `add` reads as its input. `new_key` is left out altogether unless asked
// for, so the ordinary steps also cover a request without that field.
inline std::string addRequest(const std::string& tag, const std::string& relay, bool newKey = false) {
  base::OrderedJson j = base::OrderedJson::object();
  j["device_tag"] = tag;
  j["relay"] = relay;
  j["seal_key"] = base::encodeBase64(std::string(32, '\x09'));
  j["host_ref"] = "host-" + tag;
  j["owners"] = base::OrderedJson::array({"device-a"});
  j["events"] = {{"blocked", true}, {"done", true}, {"notify", false}, {"command_seconds", 30}};
  if (newKey) j["new_key"] = true;
  return j.dump();
}

// Output that does not parse is recorded as a failure showing the text, and the caller gets a
// default-made value, so the step goes on to its other checks.
inline base::Json answer(const Outcome& o) {
  auto j = base::parseJson(o.out);
  EXPECT_TRUE(j) << o.out;
  return j ? *j : base::Json();
}

// Looks at the name itself and not at what a link points to, which is what lets S_ISREG tell a
// real file from a link. A missing path gives 0, which matches neither S_ISREG nor a mode such as
// 0600.
inline mode_t modeOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode;
}

// The steps are one story and not separate cases: each works on the files, modes and key ids that
// earlier ones left behind. Moving, dropping or adding a step can change what later ones find, as
// with the count of registrations in `list`.
inline void runCommandTable(Place& place) {
  namespace fs = std::filesystem;
  const std::string dir = place.folder();
  const std::string tagA = "device-A_01", tagB = "device-B_02", tagC = "device-C_03";
  const auto file = [&](const std::string& name) { return dir + "/" + name; };
  const auto read = [&](const std::string& name) { return base::readFile(file(name)).value_or(""); };
  std::string firstId, firstPublic, secondId;
  // Made before a step, read after it: the planted temporary file's reader, and where a planted link points.
  int heldTmp = -1;
  // Beside the folder and not in it, so a write that followed the planted link would show up in
  // this file.
  const std::string outside = dir + "-outside";

  struct Step {
    const char* name;
    // Built from nullptr the function is empty, and the loop skips it; the same goes for `after`.
    std::function<void()> before;
    std::vector<std::string> args;
    std::string input;
    bool ok;
    std::string expected;  // the answer line, or the failure's text; empty: `after` checks
    std::function<void(const Outcome&)> after;
  };
  const std::string relay = "http://localhost:8080";
  // Arguments and inputs are worked out here, before the first step runs, so they cannot use a
  // result such as firstId. Only the lambdas, which capture by reference, see what earlier steps
  // stored.
  const Step steps[] = {
      {"push alone", nullptr, {}, "", false, "push: usage: push add | push remove <device tag> | push list", nullptr},
      {"an unknown word", nullptr, {"frob"}, "", false, "push: unknown command \"frob\"", nullptr},
      {"remove without a tag", nullptr, {"remove"}, "", false, "push: usage: push remove <device tag>", nullptr},
      {"remove with two tags", nullptr, {"remove", tagA, tagB}, "", false, "push: usage: push remove <device tag>",
       nullptr},
      {"list without a folder", nullptr, {"list"}, "", true, "[]", nullptr},
      {"a tag of 7 characters", nullptr, {"add"}, addRequest("abcdefg", relay), false, "push: device tag", nullptr},
      {"a tag with a dot", nullptr, {"add"}, addRequest("abcd.efgh", relay), false, "push: device tag", nullptr},
      {"remove of a tag with a dot", nullptr, {"remove", "abcd.efgh"}, "", false, "push: device tag", nullptr},
      {"plain http elsewhere", nullptr, {"add"}, addRequest(tagA, "http://other.example:80/"), false,
       "push: relay \"http://other.example:80/\" is not https", nullptr},
      {"plain http elsewhere behind a user part", nullptr, {"add"}, addRequest(tagA, "http://localhost:80@other.example/"),
       false, "push: relay \"http://localhost:80@other.example/\" is not https", nullptr},
      {"a request that is not JSON", nullptr, {"add"}, "{\"device_tag\":", false, "", [](const Outcome& o) {
         // Only the prefix is compared; the rest of the message is left open.
         EXPECT_TRUE(o.error.starts_with("push: request: ")) << o.error;
       }},
      {"the first add, to a relay on this machine", nullptr, {"add"}, addRequest(tagA, relay), true, "",
       [&](const Outcome& o) {
         const base::Json j = answer(o);
         firstId = base::valueOr<std::string>(j, "key_id", "");
         firstPublic = base::valueOr<std::string>(j, "public", "");
         EXPECT_EQ(firstId.size(), 32u);
         EXPECT_EQ(base::decodeBase64(firstPublic).value_or("").size(), 32u);
         EXPECT_FALSE(j.contains("replaced"));
         EXPECT_EQ(modeOf(dir) & 0777, 0700u);
         EXPECT_EQ(modeOf(file(tagA + ".json")) & 0777, 0600u);
         auto stored = base::parseJson(read(tagA + ".json"));
         ASSERT_TRUE(stored);
         // 32 bytes in base64 make 11 groups of 4, so 44 characters. The stored seed must not turn
         // up anywhere in the printed answer.
         const std::string seed = base::valueOr<std::string>(*stored, "sign_key", "");
         EXPECT_EQ(seed.size(), 44u);
         EXPECT_EQ(o.out.find(seed), std::string::npos);
         EXPECT_EQ(base::valueOr<std::string>(*stored, "key_id", ""), firstId);
       }},
      {"add again keeps the key and clears the state",
       [&] {
         // A state file left from earlier sending; the add that follows must remove it while
         // giving back the same key id and public key.
         base::writePrivateFile(file(tagA + ".state"), "{\"given_up\":true}").value();
         place.own(file(tagA + ".state"));
       },
       {"add"}, addRequest(tagA, relay), true, "", [&](const Outcome& o) {
         const base::Json j = answer(o);
         EXPECT_EQ(base::valueOr<std::string>(j, "key_id", ""), firstId);
         EXPECT_EQ(base::valueOr<std::string>(j, "public", ""), firstPublic);
         EXPECT_FALSE(fs::exists(file(tagA + ".state")));
       }},
      {"add with new_key", nullptr, {"add"}, addRequest(tagA, relay, true), true, "", [&](const Outcome& o) {
         const base::Json j = answer(o);
         // Kept for the next step, which must see yet another key id.
         secondId = base::valueOr<std::string>(j, "key_id", "");
         EXPECT_NE(secondId, firstId);
         EXPECT_EQ(base::valueOr<std::string>(j, "replaced", ""), firstId);
       }},
      {"a registration open to others is not trusted",
       [&] { ::chmod(file(tagA + ".json").c_str(), 0644); }, {"add"}, addRequest(tagA, relay), true, "",
       [&](const Outcome& o) {
         const base::Json j = answer(o);
         // The file was readable by others, so its key must not be used again. The answer names no
         // replaced key either, unlike the step with new_key, and the file is back at 0600.
         EXPECT_NE(base::valueOr<std::string>(j, "key_id", ""), secondId);
         EXPECT_FALSE(j.contains("replaced"));
         EXPECT_EQ(modeOf(file(tagA + ".json")) & 0777, 0600u);
         secondId = base::valueOr<std::string>(j, "key_id", "");
       }},
      {"a registration that is a link is not trusted",
       [&] {
         // The link points at a valid registration, so only the link itself can make it untrusted.
         fs::copy_file(file(tagA + ".json"), file("copy"));
         place.own(file("copy"));
         // The name has to be free first, because create_symlink fails on a path that exists.
         fs::remove(file(tagA + ".json"));
         fs::create_symlink(file("copy"), file(tagA + ".json"));
         place.own(file(tagA + ".json"));
       },
       {"add"}, addRequest(tagA, relay), true, "", [&](const Outcome& o) {
         EXPECT_NE(base::valueOr<std::string>(answer(o), "key_id", ""), secondId);
         // modeOf does not follow links, so this shows that the link gave way to a file of its own
         // and was not written through.
         EXPECT_TRUE(S_ISREG(modeOf(file(tagA + ".json"))));
         EXPECT_EQ(modeOf(file(tagA + ".json")) & 0777, 0600u);
         fs::remove(file("copy"));
       }},
      {"planted temporary files never receive the seed",
       [&] {
         std::ofstream(outside) << "";
         // Two kinds of plant: for tagB a link leading out of the folder, for tagC an ordinary
         // file that others may read.
         fs::create_symlink(outside, file(tagB + ".json.tmp"));
         place.own(file(tagB + ".json.tmp"));
         std::ofstream(file(tagC + ".json.tmp")) << "";
         ::chmod(file(tagC + ".json.tmp").c_str(), 0644);
         place.own(file(tagC + ".json.tmp"));
         // Opened before the add and read in the next step: a descriptor stays with its file, so
         // it would show bytes written there even if the file were renamed or its mode tightened
         // afterwards.
         heldTmp = ::open(file(tagC + ".json.tmp").c_str(), O_RDONLY | O_CLOEXEC);
       },
       {"add"}, addRequest(tagB, relay), true, "", [&](const Outcome&) {
         // The "?" stands for a file that cannot be read, so a missing file fails the check and
         // does not pass as an empty one.
         EXPECT_EQ(base::readFile(outside).value_or("?"), "");
         EXPECT_TRUE(S_ISREG(modeOf(file(tagB + ".json"))));
       }},
      {"the held temporary file stays empty too", nullptr, {"add"}, addRequest(tagC, relay), true, "",
       [&](const Outcome&) {
         char buf[16];
         // Nothing was read through this descriptor before, so 0 means the file is still empty.
         // Had the open failed, read would give -1 and the check would fail.
         EXPECT_EQ(::read(heldTmp, buf, sizeof buf), 0);
         ::close(heldTmp);
         // Each write makes a sibling of its own: a planted one is left as found.
         EXPECT_EQ(base::readFile(file(tagC + ".json.tmp")).value_or("?"), "");
         fs::remove(file(tagB + ".json.tmp"));
         fs::remove(file(tagC + ".json.tmp"));
         fs::remove(outside);
       }},
      {"a registration whose key id does not match its key is left out",
       [&] {
         auto j = base::parseOrderedJson(read(tagC + ".json")).value();
         // A genuine key id, but of tagA's first key, so the mismatch with tagC's own key is the
         // only thing wrong with the file.
         j["key_id"] = firstId;
         base::writePrivateFile(file(tagC + ".json"), j.dump(2)).value();
         place.own(file(tagC + ".json"));
       },
       {"list"}, "", true, "", [&](const Outcome& o) {
         const base::Json j = answer(o);
         ASSERT_TRUE(j.is_array());
         // Registrations for A, B and C are on disk, and C must be missing from the answer. ASSERT
         // leaves this lambda before j[0] and j[1] are touched; the remaining steps still run.
         ASSERT_EQ(j.size(), 2u) << o.out;
         EXPECT_EQ(j[0]["device_tag"], tagA);
         EXPECT_EQ(j[0]["host_ref"], "host-" + tagA);
         EXPECT_EQ(j[0]["relay"], relay);
         EXPECT_EQ(j[1]["device_tag"], tagB);
         // Parsed again with the ordered type so that the order of the fields can be compared. The
         // exact list of four also shows that neither the public key nor the seed is listed.
         const base::OrderedJson ordered = base::parseOrderedJson(o.out).value();
         std::vector<std::string> keys;
         for (const auto& [k, v] : ordered[0].items()) keys.push_back(k);
         EXPECT_EQ(keys, std::vector<std::string>({"device_tag", "key_id", "host_ref", "relay"}));
       }},
      {"remove of an unknown tag", nullptr, {"remove", "nobody-here"}, "", true, "{\"key_id\":\"\"}", nullptr},
      {"remove of a registration", nullptr, {"remove", tagB}, "", true, "", [&](const Outcome& o) {
         // A removal answers with the id of the key it removed, where the unknown tag above got an
         // empty one and still succeeded.
         EXPECT_EQ(base::valueOr<std::string>(answer(o), "key_id", "").size(), 32u);
         EXPECT_FALSE(fs::exists(file(tagB + ".json")));
       }},
      {"a folder open to others", [&] { ::chmod(dir.c_str(), 0755); }, {"list"}, "", false,
       "push: " + dir + " is open to others (-rwxr-xr-x)", [&](const Outcome&) { ::chmod(dir.c_str(), 0700); }},
  };
  // The checks here are EXPECTs, so a failing step does not stop the table; failures in later
  // steps may then only follow from the first.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.before) step.before();
    const Outcome o = place.push(step.args, step.input);
    EXPECT_EQ(o.ok, step.ok) << o.out << o.error;
    if (!step.expected.empty()) {
      // The side is chosen by what the step should do, not by what it did: a run that fails when
      // it should succeed has its `out` compared.
      EXPECT_EQ(step.ok ? o.out : o.error, step.expected);
    }
    // Runs even when the checks above failed, which matters because some of these also tidy up,
    // such as the last one, which sets the folder back to 0700.
    if (step.after) step.after(o);
  }
}

}  // namespace norvo::push::testing
