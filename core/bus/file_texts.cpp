// ReadFile and WriteFile: the text viewer's window of a file and its save.
// Each runs in a task of its own under the core's own context (neither can
// be cancelled) and gets one answer.
#include "core/bus/asker.h"
#include "core/bus/core.h"
#include "core/files/text.h"

namespace norvo::bus {

using core::v1::CoreToApp;

void Core::onReadFile(const core::v1::ReadFile& message) {
  CoreToApp out;
  auto* reply = out.mutable_file_text();
  reply->set_request_id(message.request_id());
  auto lease = filesOn(ctx_, message.destination(), 0, true);
  if (!lease) {
    reply->set_error(openFailureText(lease.error()));
    return send(out);
  }
  auto window = lease->host->read(message.path(), message.offset(), message.limit());
  lease->release();
  if (!window) {
    reply->set_error(window.error().text());
    return send(out);
  }
  reply->set_data(std::move(window->data));
  reply->set_offset(window->offset);
  reply->set_size(window->size);
  reply->set_modified(window->modified);
  reply->set_text(window->text);
  send(out);
}

void Core::onWriteFile(const core::v1::WriteFile& message) {
  CoreToApp out;
  auto* reply = out.mutable_file_written();
  reply->set_request_id(message.request_id());
  // Refused before any connection: a save this large could never be taken.
  if (static_cast<std::int64_t>(message.data().size()) > files::kTextLimit) {
    reply->set_error(files::textTooLong());
    return send(out);
  }
  auto lease = filesOn(ctx_, message.destination(), 0, true);
  if (!lease) {
    reply->set_error(openFailureText(lease.error()));
    return send(out);
  }
  auto saved = lease->host->write(message.path(), message.data(), message.expected_size(),
                                  message.expected_modified(), message.force(), message.expected_digest());
  lease->release();
  if (!saved) {
    reply->set_error(saved.error().text());
    return send(out);
  }
  reply->set_size(saved->size);
  reply->set_modified(saved->modified);
  reply->set_digest(std::move(saved->digest));
  reply->set_changed(saved->changed);
  send(out);
}

}  // namespace norvo::bus
