#include "filebrowser/files_model.h"

#include <algorithm>
#include <unordered_set>

#include "connect/destination_text.h"
#include "hosts/destination.h"
#include "platform/defaults.h"

namespace norvo::filebrowser {
namespace {

constexpr std::string_view kAsIconsKey = "files.asIcons";

// Two destinations are one host when their keys and jump routes agree.
std::string hostIdentity(const cv1::Destination& destination) {
  return connect::destinationKey(destination) + "\n" + destination.jump();
}

}  // namespace

cv1::Destination thisComputer() {
  cv1::Destination d;
  d.set_this_device(true);
  return d;
}

FilesModel::FilesModel(std::shared_ptr<session::TerminalSession> session, std::shared_ptr<platform::MainQueue> queue,
                       std::shared_ptr<FileHistory> history)
    : session_(std::move(session)), queue_(std::move(queue)), history_(std::move(history)), thumbnails_(session_, queue_) {
  if (const auto& defaults = session_->defaults()) {
    asIcons.set(defaults->readBool(kAsIconsKey));
    asIcons.onWrite([defaults](bool value) { defaults->setBool(kAsIconsKey, value); });
  }
}

std::shared_ptr<FilesModel> FilesModel::make(std::shared_ptr<session::TerminalSession> session,
                                             std::shared_ptr<platform::MainQueue> queue,
                                             std::shared_ptr<FileHistory> history) {
  return std::shared_ptr<FilesModel>(new FilesModel(std::move(session), std::move(queue), std::move(history)));
}

std::map<std::string, FilesModel::OpenedHost>& FilesModel::openedHosts() {
  static std::map<std::string, OpenedHost> table;
  return table;
}

std::optional<cv1::Destination> FilesModel::destinationForHostKey(std::string_view hostKey) {
  if (hostKey == hosts::kThisDeviceKey) return thisComputer();
  auto& table = openedHosts();
  if (auto it = table.find(std::string(hostKey)); it != table.end()) return it->second.destination;
  return std::nullopt;
}

std::string FilesModel::hostNameForHostKey(std::string_view hostKey) {
  if (hostKey == hosts::kThisDeviceKey) return std::string(kThisComputerName);
  auto& table = openedHosts();
  if (auto it = table.find(std::string(hostKey)); it != table.end()) return it->second.hostName;
  return std::string(hostKey);
}

void FilesModel::open(const cv1::Destination& to, const std::string& name, std::optional<hosts::Uuid> id,
                      const std::string& startPath) {
  const bool sameHost = destination() && hostIdentity(*destination()) == hostIdentity(to);
  destination.set(to);
  hostName.set(name);
  hostID.set(id);
  openedHosts()[connect::destinationKey(to)] = {to, name};
  thumbnails_.setDestination(to);
  if (!sameHost) {
    backStack.set({});
    forwardStack.set({});
    path.set({});
    places.set({});
    disks.set({});
    trashFolder.set({});
    refreshPlaces();
  }
  go(startPath, sameHost);
}


void FilesModel::placesArrived(const std::weak_ptr<FilesModel>& weak, const std::string& askedKey,
                               const cv1::Places& answer) {
  auto self = weak.lock();
  if (!self) return;
  const std::string shownKey = self->destination() ? connect::destinationKey(*self->destination()) : std::string();
  if (shownKey != askedKey || !answer.error().empty()) return;
  self->places.set({answer.places().begin(), answer.places().end()});
  self->disks.set({answer.disks().begin(), answer.disks().end()});
  self->trashFolder.set(answer.trash());
  self->trashRecords.set(answer.trash_records());
  if (!answer.home().empty()) self->home.set(answer.home());
}

void FilesModel::go(const std::string& to, bool remember) {
  if (remember && !path().empty() && to != path()) {
    auto back = backStack();
    back.push_back(path());
    backStack.set(std::move(back));
    forwardStack.set({});
  }
  list(to, true);
}

void FilesModel::goBack() { moveInHistory(backStack, forwardStack); }
void FilesModel::goForward() { moveInHistory(forwardStack, backStack); }

void FilesModel::moveInHistory(Field<std::vector<std::string>>& from, Field<std::vector<std::string>>& to) {
  if (from().empty()) return;
  auto taken = from();
  const std::string target = std::move(taken.back());
  taken.pop_back();
  from.set(std::move(taken));
  auto grown = to();
  grown.push_back(path());
  to.set(std::move(grown));
  list(target, true);
}

void FilesModel::list(const std::string& folder, bool fresh) {
  if (!destination()) return;
  const std::uint64_t token = ++asked_;
  std::int64_t stamp = 0;
  if (fresh) {
    loading.set(true);
    modified_ = 0;
    stampConfirmed_ = false;
    thumbnails_.forgetWaiting();
  } else if (stampConfirmed_) {
    stamp = modified_;
  }
  std::weak_ptr<FilesModel> weak = weak_from_this();
  session_->listFolder(*destination(), folder, stamp, [weak, token, fresh, folder](const cv1::Folder& answer) {
    folderArrived(weak, token, fresh, folder, answer);
  });
}

void FilesModel::folderArrived(const std::weak_ptr<FilesModel>& weak, std::uint64_t token, bool fresh,
                               const std::string& asked, const cv1::Folder& answer) {
  auto self = weak.lock();
  if (!self || token != self->asked_) return;
  self->loading.set(false);
  if (!answer.home().empty()) self->home.set(answer.home());
  if (!answer.error().empty()) {
    self->unreached.set(answer.unreached());
    self->problem.set(answer.error());
    if (fresh) {
      self->items.set({});
      self->path.set(answer.path().empty() ? asked : answer.path());
    }
    return;
  }
  // The places asked when the host could not be reached never came: the
  // host is reached now.
  if (self->unreached() && self->places().empty()) self->refreshPlaces();
  self->unreached.set(false);
  self->problem.set(std::nullopt);
  if (answer.path() != self->path()) {
    self->selection.set({});
    self->stopSearch();
    self->found.set({});
  }
  self->path.set(answer.path());
  if (answer.unchanged()) {
    // An unchanged answer reads nothing of the folder, so it says nothing of
    // the Trash either: the folder stays what the last full answer said.
    self->modified_ = answer.modified();
    return;
  }
  self->isTrash.set(answer.trash());
  // Stamps are whole seconds: a change in the second of a listing leaves the
  // stamp as it was. A stamp that two full answers in a row carried was
  // seen after its second ended, so changes from then on move it.
  self->stampConfirmed_ = answer.modified() != 0 && answer.modified() == self->modified_;
  self->modified_ = answer.modified();
  std::vector<FileItem> listed;
  listed.reserve(static_cast<std::size_t>(answer.entries_size()));
  for (const auto& entry : answer.entries()) listed.push_back(FileItem::fromEntry(entry, answer.path()));
  self->items.set(std::move(listed));
  self->keepSelectionThatExists();
}

// As hasItem for every selected path, with the paths gathered once: a whole
// folder may be selected.
void FilesModel::keepSelectionThatExists() {
  if (selection().empty()) return;
  std::unordered_set<std::string_view> present;
  for (const auto* list : {&items(), &found()})
    for (const auto& item : *list) present.insert(item.path);
  std::set<std::string> kept;
  for (const auto& selected : selection())
    if (present.contains(selected)) kept.insert(selected);
  selection.set(std::move(kept));
}

void FilesModel::reload() {
  if (!path().empty()) list(path(), true);
}

// A refresh while a fresh listing is out would take the newest token, drop
// that listing's answer and show the folder being left again: it waits.
// After the host could not be reached it waits for the user: every refresh
// would connect again, and on a host that asks for a password ask again.
void FilesModel::quietRefresh() {
  if (destination() && !path().empty() && !running() && !loading() && !unreached()) list(path(), false);
}

std::unique_ptr<RefreshLoop> FilesModel::watch() {
  auto token = std::make_shared<int>(0);
  scheduleRefresh(weak_from_this(), token, queue_);
  return std::make_unique<RefreshLoop>(std::move(token));
}

void FilesModel::scheduleRefresh(const std::weak_ptr<FilesModel>& weak, const std::weak_ptr<int>& token,
                                 const std::shared_ptr<platform::MainQueue>& queue) {
  if (!queue) return;
  queue->postAfter(kQuietRefreshEvery, [weak, token, queue] {
    auto self = weak.lock();
    if (!self || token.expired()) return;
    self->quietRefresh();
    scheduleRefresh(weak, token, queue);
  });
}

void FilesModel::leaveHost() {
  stopSearch();
  destination.set(std::nullopt);
  hostID.set(std::nullopt);
  thumbnails_.setDestination(std::nullopt);
  items.set({});
  path.set({});
  problem.set(std::nullopt);
  unreached.set(false);
  selection.set({});
  places.set({});
  disks.set({});
  trashFolder.set({});
}

void FilesModel::stopSearch() {
  if (searchID_) session_->cancelFileOp(*searchID_);
  searchID_.reset();
  ++searchToken_;
  searching.set(false);
}

bool FilesModel::hasItem(const std::string& wanted) const {
  const auto has = [&](const std::vector<FileItem>& list) {
    return std::any_of(list.begin(), list.end(), [&](const FileItem& item) { return item.path == wanted; });
  };
  return has(items()) || has(found());
}

}  // namespace norvo::filebrowser
