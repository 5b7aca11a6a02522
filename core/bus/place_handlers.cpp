// ListPlaces: a host's folders, disks and Trash in one answer. A Trash that
// cannot be found leaves its fields empty without an error: the places are
// still worth showing.
#include "core/bus/asker.h"
#include "core/bus/core.h"
#include "core/bus/file_hosts.h"

namespace norvo::bus {
namespace {

core::v1::Place placeMessage(const files::Place& place) {
  core::v1::Place m;
  m.set_kind(static_cast<core::v1::Place::Kind>(place.kind));
  m.set_name(place.name);
  m.set_path(place.path);
  return m;
}

}  // namespace

void Core::onListPlaces(const core::v1::ListPlaces& message) {
  core::v1::CoreToApp out;
  auto* reply = out.mutable_places();
  reply->set_request_id(message.request_id());
  auto lease = filesOn(ctx_, message.destination(), 0, true);
  if (!lease) {
    reply->set_error(openFailureText(lease.error()));
    return send(out);
  }
  reply->set_home(lease->host->home());
  auto found = lease->host->places();
  if (!found) {
    reply->set_error(found.error().text());
    lease->release();
    return send(out);
  }
  for (const auto& place : found->places) *reply->add_places() = placeMessage(place);
  for (const auto& disk : found->disks) *reply->add_disks() = placeMessage(disk);
  if (auto trash = lease->host->trashFolder()) {
    reply->set_trash(trash->files);
    reply->set_trash_records(trash->records);
  }
  lease->release();
  send(out);
}

}  // namespace norvo::bus
