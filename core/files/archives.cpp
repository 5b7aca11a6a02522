// Zip archives made, and zip and tar archives unpacked, by the host's own
// programs under hidden temporary names. No archive bytes pass through here.
//
// An unpacker trusts the archive about where its members go. So before
// anything is unpacked the members are listed with the same program, and an
// archive naming a member outside its folder (an absolute name, a ".."
// element, a link that points out or is written through) is refused. What
// was unpacked is made safe again afterwards, each link's text resolved
// through the unpacked tree itself: a link through another kept link can
// lead out although its own text does not climb.
#include <regex>

#include "base/quote.h"
#include "core/files/host.h"
#include "core/files/names.h"

namespace norvo::files {
namespace {

constexpr const char* kZipScript = "cd \"$1\" && shift && part=$1 && shift && exec zip -q -r -y \"$part\" \"$@\"";
constexpr const char* kPythonZipScript = "cd \"$1\" && shift && exec python3 -m zipfile -c \"$@\"";
// unzip's status 1 (warnings only) counts as done. The script waits for
// unzip rather than exec it for that, so a stop must reach unzip too: it
// ends the script's whole process group.
constexpr const char* kUnzipScript = "unzip -q \"$1\" -d \"$2\"; s=$?; [ \"$s\" -le 1 ] || exit \"$s\"";
// How many links a name may pass through before it counts as leading out.
constexpr int kLinkHops = 40;

constexpr const char* kKinds[] = {".tar.gz", ".tar.bz2", ".tar.xz", ".tar.zst", ".tgz",
                                  ".tbz2",   ".tbz",     ".txz",    ".tar",     ".zip"};

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::vector<std::string> elements(std::string_view path) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= path.size()) {
    auto end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    if (end > at) out.emplace_back(path.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// One member of an archive as its listing names it.
struct Member {
  std::string name;
  std::string link;  // a symbolic link's text
  bool hardLink = false;
};

// Why a member would land outside the archive's folder; empty when it stays
// inside. A zip's listing names its folders with a final "/", so there any
// other member that holds further members may be a link written through.
std::string outside(const Member& m, const std::vector<Member>& all, bool zip) {
  auto climbs = [](std::string_view path) {
    for (const auto& e : elements(path))
      if (e == "..") return true;
    return false;
  };
  if (m.name.starts_with("/") || climbs(m.name)) return "its member " + base::quote(m.name) + " lies outside it";
  if (m.hardLink && (m.link.starts_with("/") || climbs(m.link)))
    return "its member " + base::quote(m.name) + " is a hard link to " + base::quote(m.link) + " outside it";
  if (!m.hardLink && !m.link.empty()) {
    const std::string root = "/archive";
    if (!within(root, dirName(joinPath(root, m.name)), m.link))
      return "its link " + base::quote(m.name) + " points to " + base::quote(m.link) + " outside it";
  }
  // A member written through an earlier link would land where the link points.
  const std::string name = cleanPath(m.name);
  for (const auto& other : all) {
    const bool through = (!other.link.empty() && !other.hardLink) || (zip && !other.name.ends_with("/"));
    if (through && name.starts_with(cleanPath(other.name) + "/"))
      return "its member " + base::quote(m.name) + " is written through " + base::quote(other.name);
  }
  return "";
}

// `tar -tf` names the members one a line, `tar -tvf` in the same order
// with the link texts after " -> " (symbolic) or " link to " (hard).
std::vector<Member> tarMembers(const std::string& names, const std::string& verbose) {
  std::vector<Member> out;
  auto long_ = allLines(verbose);
  auto plain = allLines(names);
  for (std::size_t i = 0; i < plain.size(); ++i) {
    Member m{std::string(plain[i]), "", false};
    if (i < long_.size()) {
      const std::string_view line = long_[i];
      for (const char* mark : {" -> ", " link to "}) {
        const std::string key = " " + m.name + mark;
        if (auto at = line.find(key); at != std::string_view::npos) {
          m.link = line.substr(at + key.size());
          m.hardLink = std::string_view(mark) == " link to ";
          break;
        }
      }
    }
    if (!m.name.empty()) out.push_back(std::move(m));
  }
  return out;
}

// `unzip -l` (Info-ZIP's and BusyBox's): the rows between the rules, each
// length, date, time and then the name after three spaces.
std::vector<Member> unzipMembers(const std::string& listing) {
  std::vector<Member> out;
  static const std::regex row(R"(^\s*\d+\s+\S+\s+\S+   (.*)$)");
  int rules = 0;
  for (auto line : allLines(listing)) {
    if (trimSpace(line).starts_with("---")) {
      ++rules;
      continue;
    }
    std::match_results<std::string_view::const_iterator> match;
    if (rules == 1 && std::regex_match(line.begin(), line.end(), match, row)) out.push_back({match[1].str(), "", false});
  }
  return out;
}

// `unzip -Z` (Info-ZIP's zipinfo): a link's row starts with "l", its name last.
std::vector<std::string> zipLinks(const std::string& listing, const std::vector<Member>& members) {
  std::vector<std::string> out;
  for (auto line : allLines(listing)) {
    if (!line.starts_with("l")) continue;
    for (const auto& m : members)
      if (line.ends_with(" " + m.name)) {
        out.push_back(m.name);
        break;
      }
  }
  return out;
}

// `python3 -m zipfile -l`: the name, then its time and size.
std::vector<Member> pythonMembers(const std::string& listing) {
  std::vector<Member> out;
  static const std::regex row(R"(^(.*?) +\d{4}-\d\d-\d\d \d\d:\d\d:\d\d +\d+$)");
  bool header = true;
  for (auto line : allLines(listing)) {
    if (std::exchange(header, false)) continue;
    std::match_results<std::string_view::const_iterator> match;
    if (std::regex_match(line.begin(), line.end(), match, row)) out.push_back({match[1].str(), "", false});
  }
  return out;
}

// Escapes unzip's wildcards, so a member's name matches only itself.
std::string literalPattern(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (c == '*' || c == '?' || c == '[') {
      out += '[';
      out += c;
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

// Whether a link holding `text` in `folder` below `root` stays inside
// `root`, following every link on the way as the system would.
bool resolvesInside(FileSystem& fs, const std::string& root, const std::string& folder, const std::string& text) {
  if (text.starts_with("/")) return false;
  std::vector<std::string> at = elements(folder.substr(root.size()));
  std::vector<std::string> pending = elements(text);
  std::reverse(pending.begin(), pending.end());
  int hops = 0;
  while (!pending.empty()) {
    std::string step = std::move(pending.back());
    pending.pop_back();
    if (step == ".") continue;
    if (step == "..") {
      if (at.empty()) return false;
      at.pop_back();
      continue;
    }
    std::string path = root;
    for (const auto& e : at) path += "/" + e;
    path += "/" + step;
    auto status = fs.lstat(path);
    if (!status || (status->mode & S_IFMT) != S_IFLNK) {
      at.push_back(std::move(step));
      continue;
    }
    if (++hops > kLinkHops) return false;
    auto inner = fs.readLink(path);
    if (!inner || inner->starts_with("/")) return false;
    auto more = elements(*inner);
    pending.insert(pending.end(), more.rbegin(), more.rend());
  }
  return true;
}

}  // namespace

ArchiveKind archiveKind(const std::string& name) {
  const std::string folded = lower(name);
  for (const char* suffix : kKinds) {
    const std::string_view s(suffix);
    if (folded.size() > s.size() && folded.ends_with(s))
      return {name.substr(name.size() - s.size()), s == ".zip"};
  }
  return {};
}

bool within(const std::string& root, const std::string& folder, const std::string& text) {
  if (text.starts_with("/")) return false;
  const std::string target = joinPath(folder, text);
  return target == root || target.starts_with(root + "/");
}

base::Status Host::compressInto(const base::Context& ctx, const std::string& folder,
                                const std::vector<std::string>& names, const std::string& archive) {
  std::vector<std::string> args;
  if (has("zip")) {
    args = {"sh", "-c", kZipScript, "sh", folder, archive};
    for (const auto& name : names) args.push_back("./" + name);
  } else if (has("bsdtar")) {
    // bsdtar reads a name beginning with "@" as an archive whose members it
    // takes in, even after "--".
    args = {"tar", "--format", "zip", "-cf", archive, "-C", folder, "--"};
    for (const auto& name : names) args.push_back("./" + name);
  } else if (has("python3")) {
    args = {"sh", "-c", kPythonZipScript, "sh", folder, archive};
    for (const auto& name : names) args.push_back("./" + name);
  } else {
    return base::fail("this host has no zip, bsdtar or python3 to make an archive with");
  }
  return runUntilStopped(ctx, args);
}

base::Result<Change> Host::compress(const base::Context& ctx, const std::vector<std::string>& items,
                                    const std::string& archiveName) {
  if (items.empty()) return base::fail("nothing to compress");
  std::vector<std::string> names;
  const std::string folder = dirName(expand(items.front()));
  for (const auto& item : items) {
    const std::string path = expand(item);
    if (dirName(path) != folder) return base::fail("the items to compress are in different folders");
    names.push_back(baseName(path));
  }
  std::string name = cleanName(archiveName);
  if (!lower(name).ends_with(".zip")) name += ".zip";
  // A free temporary name: zip adds to an archive that is there, so a
  // leftover or another run's file must never be the one written or removed.
  const std::string temporary = freeName(folder, "." + name + ".norvo-part");
  auto made = compressInto(ctx, folder, names, temporary);
  if (made) {
    auto settled = settle(temporary, joinPath(folder, name));
    if (settled) {
      Change change;
      change.to = *settled;
      return change;
    }
    made = std::unexpected(settled.error());
  }
  remove(temporary);
  if (auto why = ctx.err()) return std::unexpected(*why);
  return std::unexpected(made.error());
}

base::Result<Host::Extracted> Host::extract(const base::Context& ctx, const std::string& archivePath) {
  if (!fs_) return base::fail(kNoSftp);
  const std::string archive = expand(archivePath);
  const std::string name = baseName(archive);
  const std::string folder = dirName(archive);
  const ArchiveKind kind = archiveKind(name);
  if (kind.suffix.empty()) return base::fail(base::quote(name) + " is not an archive this can open (zip, tar)");

  std::vector<std::string> unpack;
  std::vector<Member> members;
  auto list = [&](const std::vector<std::string>& args) -> base::Result<std::string> {
    StringWriter out;
    NORVO_TRY(runIO(ctx, nullptr, out, scriptCommand("exec \"$@\"", args)));
    return std::move(out.text);
  };
  const std::string work = freeName(folder, "." + name + ".extracting");
  if (kind.zip && has("unzip")) {
    unpack = {"sh", "-c", kUnzipScript, "sh", archive, work};
    // Status 1 is a warning only, as for an empty archive.
    NORVO_ASSIGN_OR_RETURN(std::string listing,
                           list({"sh", "-c", "unzip -l \"$1\"; s=$?; [ \"$s\" -le 1 ] || exit \"$s\"", "sh", archive}));
    members = unzipMembers(listing);
    // Info-ZIP's zipinfo tells links apart; their texts are their contents.
    if (auto info = list({"unzip", "-Z", archive}))
      for (const auto& link : zipLinks(*info, members)) {
        NORVO_ASSIGN_OR_RETURN(std::string text, list({"unzip", "-p", archive, literalPattern(link)}));
        for (auto& m : members)
          if (m.name == link) m.link = text.empty() ? "." : text;
      }
  } else if (kind.zip && has("bsdtar")) {
    unpack = {"tar", "-xf", archive, "-C", work, "--no-same-owner"};
  } else if (kind.zip && has("python3")) {
    unpack = {"python3", "-m", "zipfile", "-e", archive, work};
    NORVO_ASSIGN_OR_RETURN(std::string listing, list({"python3", "-m", "zipfile", "-l", archive}));
    members = pythonMembers(listing);
  } else if (kind.zip) {
    return base::fail("this host has no unzip, bsdtar or python3 to open a zip with");
  } else {
    unpack = {"tar", "-xf", archive, "-C", work, "--no-same-owner"};
  }
  if (unpack.front() == "tar") {
    // GNU tar and bsdtar list the names as stored only with -P; a tar
    // without it (BusyBox's) lists them as it unpacks them.
    auto names = list({"tar", "-tPf", archive});
    const char* verbose = "-tvPf";
    if (!names) {
      names = list({"tar", "-tf", archive});
      verbose = "-tvf";
    }
    if (!names) return std::unexpected(names.error());
    NORVO_ASSIGN_OR_RETURN(std::string details, list({"tar", verbose, archive}));
    members = tarMembers(*names, details);
  }
  for (const auto& m : members)
    if (auto why = outside(m, members, kind.zip && unpack.front() != "tar"); !why.empty())
      return base::fail(base::quote(name) + " is not unpacked: " + why);

  if (auto made = fs_->mkdir(work); !made) return base::fail(describe(made.error(), work));
  auto failed = [&](base::Error error) -> base::Result<Extracted> {
    (void)removeTree(base::Context::background(), work);
    return std::unexpected(std::move(error));
  };
  if (auto ran = runUntilStopped(ctx, unpack); !ran) return failed(ctx.err().value_or(ran.error()));
  auto removed = makeSafe(work);
  if (!removed) return failed(removed.error());
  auto listing = fs_->readDir(work);
  if (!listing) return failed(describe(listing.error(), work));
  std::string result;
  if (listing->empty()) return failed(base::Error(base::quote(name) + " holds nothing"));
  if (listing->size() == 1) {
    const std::string& only = listing->front().name;
    auto settled = settle(joinPath(work, only), joinPath(folder, only));
    if (!settled) return failed(settled.error());
    (void)fs_->remove(work);
    result = *settled;
  } else {
    const std::string stem = cleanName(name.substr(0, name.size() - kind.suffix.size()));
    auto settled = settle(work, joinPath(folder, stem));
    if (!settled) return failed(settled.error());
    result = *settled;
  }
  Extracted out;
  out.change.from = archive;
  out.change.to = result;
  out.linksLeftOut = *removed;
  return out;
}

base::Result<int> Host::makeSafe(const std::string& folder) {
  if (!fs_) return base::fail(kNoSftp);
  int removed = 0;
  std::vector<std::string> folders{folder};
  while (!folders.empty()) {
    const std::string dir = std::move(folders.back());
    folders.pop_back();
    auto listing = fs_->readDir(dir);
    if (!listing) return base::fail(describe(listing.error(), dir));
    for (const auto& item : *listing) {
      const std::string path = joinPath(dir, item.name);
      const std::uint32_t type = item.mode & S_IFMT;
      if (type == S_IFLNK) {
        auto text = fs_->readLink(path);
        if (text && resolvesInside(*fs_, folder, dir, *text)) continue;
        if (auto gone = fs_->remove(path); !gone) return base::fail(describe(gone.error(), path));
        ++removed;
      } else if (type == S_IFBLK || type == S_IFCHR || type == S_IFIFO || type == S_IFSOCK) {
        if (auto gone = fs_->remove(path); !gone) return base::fail(describe(gone.error(), path));
      } else {
        if (type == S_IFDIR) folders.push_back(path);
        if ((item.mode & (S_ISUID | S_ISGID)) != 0) {
          if (auto moded = fs_->chmod(path, fileMode(permissions(item.mode) & 01777)); !moded) return base::fail(describe(moded.error(), path));
        }
      }
    }
  }
  return removed;
}

}  // namespace norvo::files
