// Reading zones again: the full catch-up of both databases, and the read of
// one zone from the beginning that repairs what the engines missed.
#include "sync/cloud_sync.h"

#include <algorithm>
#include <iterator>
#include <list>
#include <memory>
#include <tuple>
#include <utility>

#include "base/queue.h"
#include "base/thread.h"
#include "sync/sync_errors.h"

namespace norvo::sync {

using clouddb::CloudErrorCode;

struct CloudSync::CatchUpRun {
  std::uint64_t run = 0;
  std::shared_ptr<clouddb::CloudContainer> container;
  bool complete = true;
  Done done;
};

// What the worker of a zone read found, handed to the main thread whole.
struct CloudSync::ZoneRead {
  std::vector<clouddb::Record> records;
  std::vector<std::optional<SyncedItem>> items;  // each record's, read ahead when the ledger will decide it
  std::unordered_set<std::string> failed;  // names the service could not give
  std::optional<clouddb::CloudError> firstFailure;
  std::optional<clouddb::Record> share;
  std::optional<clouddb::CloudError> error;  // the read as a whole
};

namespace {

using PageAnswer = clouddb::CloudResult<std::unique_ptr<clouddb::ZoneChangesPage>>;

// The pages of one zone read, asked for one after another on a thread of
// their own, each as soon as the page before has said where it ends, while
// the reader decodes the pages already come: the service prepares a page
// as the one before is decoded. A page that only decoding can place stops
// the asking until the reader says where to go on. Asked for in place when
// no thread can be made. Whatever is still being asked for when the reader
// gives up is waited for, never left to a database that may be gone.
class PageFeed {
 public:
  using Ask = std::function<PageAnswer(const std::optional<clouddb::ChangeToken>& token)>;
  // Pages asked for and not yet taken, at most: each holds its text.
  static constexpr std::size_t kPagesAhead = 2;

  explicit PageFeed(Ask ask) : ask_(std::move(ask)) {}
  PageFeed(const PageFeed&) = delete;
  PageFeed& operator=(const PageFeed&) = delete;
  ~PageFeed() {
    pages_.close();
    if (asker_.joinable()) asker_.join();
  }

  // Asks for the pages from `token` on (none: from the zone's beginning),
  // once the pages asked for before have all come.
  void from(std::optional<clouddb::ChangeToken> token) {
    if (asker_.joinable()) asker_.join();
    if (auto thread = base::Thread::start([this, token] { askFrom(token); })) {
      asker_ = std::move(*thread);
    } else {
      askHere_ = true;
      hereFrom_ = std::move(token);
    }
  }

  // The next page, waited for.
  PageAnswer next() {
    if (!askHere_) {
      if (auto page = pages_.pop()) return std::move(*page);
      return clouddb::cloudFail(clouddb::CloudErrorCode::internalError, "the zone's pages stopped coming");
    }
    PageAnswer answer = ask_(hereFrom_);
    const auto position = answer ? (*answer)->position() : std::nullopt;
    askHere_ = position && position->moreComing;
    if (askHere_) hereFrom_ = position->token;
    return answer;
  }

 private:
  void askFrom(std::optional<clouddb::ChangeToken> token) {
    for (;;) {
      PageAnswer answer = ask_(token);
      const auto position = answer ? (*answer)->position() : std::nullopt;
      if (!pages_.push(std::move(answer)) || !position || !position->moreComing) return;
      token = position->token;
    }
  }

  Ask ask_;
  base::Queue<PageAnswer> pages_{kPagesAhead};
  base::Thread asker_;
  bool askHere_ = false;  // no thread: next() asks
  std::optional<clouddb::ChangeToken> hereFrom_;
};

// The records of a zone read, page by page, with the items read from
// those the ledger will decide (the versions it did not know when the read
// began): each page's on a thread of its own while the pages after it
// come, so that the main thread is left only the deciding. Read where
// they are added when no thread can be made.
class ReadAhead {
 public:
  explicit ReadAhead(const SyncLedger::ChangeTags& known) : known_(known) {}
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead() { finish(); }

  void add(std::vector<clouddb::Record> records) {
    Page& page = pages_.emplace_back();
    page.records = std::move(records);
    page.items.resize(page.records.size());
    auto read = [this, &page] {
      for (std::size_t i = 0; i < page.records.size(); ++i)
        if (unknownVersion(page.records[i])) page.items[i] = SyncedItem::fromRecord(page.records[i]);
    };
    if (auto thread = base::Thread::start(read)) {
      page.reader = std::move(*thread);
    } else {
      read();
    }
  }

  // Every record added, in order, and the item of each that was read.
  void take(std::vector<clouddb::Record>& records, std::vector<std::optional<SyncedItem>>& items) {
    finish();
    std::size_t count = 0;
    for (const Page& page : pages_) count += page.records.size();
    records.reserve(count);
    items.reserve(count);
    for (Page& page : pages_) {
      std::move(page.records.begin(), page.records.end(), std::back_inserter(records));
      std::move(page.items.begin(), page.items.end(), std::back_inserter(items));
    }
    pages_.clear();
  }

 private:
  struct Page {
    std::vector<clouddb::Record> records;
    std::vector<std::optional<SyncedItem>> items;
    base::Thread reader;
  };

  bool unknownVersion(const clouddb::Record& record) const {
    const auto it = known_.find(record.id().name);
    return it == known_.end() || record.changeTag() == nullptr || *record.changeTag() != it->second;
  }
  void finish() {
    for (Page& page : pages_)
      if (page.reader.joinable()) page.reader.join();
  }

  const SyncLedger::ChangeTags& known_;
  std::list<Page> pages_;  // a page stays where its reader finds it
};

// Frees what a zone read leaves behind on a thread of its own: ten
// thousand records, and the items of the decisions and the source, took
// the main thread tens of milliseconds to free. Freed here when no thread
// can be made.
template <class... Spent>
void freeElsewhere(Spent&&... spent) {
  auto bundle = std::make_shared<std::tuple<std::decay_t<Spent>...>>(std::move(spent)...);
  (void)base::startThread([bundle = std::move(bundle)]() mutable { bundle.reset(); });
}

}  // namespace

void CloudSync::offMain(std::function<Resume()> work) {
  auto job = [work, queue = queue_, owner = weak()] {
    Resume then = work();
    queue->post([owner, then = std::move(then)] {
      if (auto self = owner.lock()) then(**self);
    });
  };
  // Without a thread the call blocks here instead: late, but not lost.
  if (auto started = base::startThread(job); !started) job();
}

void CloudSync::catchUpAll(Done done) {
  if (!container_ || source_.expired() || catchingUp_) {
    if (done) done();
    return;
  }
  catchingUp_ = true;
  ++fullCatchUps_;
  auto catchUp = std::make_shared<CatchUpRun>(CatchUpRun{run_, container_, true, std::move(done)});
  listZones(std::move(catchUp), Scope::kPrivate);
}

void CloudSync::listZones(std::shared_ptr<CatchUpRun> catchUp, Scope pass) {
  std::shared_ptr<clouddb::CloudDatabase> db =
      pass == Scope::kPrivate ? catchUp->container->privateDatabase() : catchUp->container->sharedDatabase();
  offMain([db, catchUp, pass]() -> Resume {
    auto listed = db->allZones();
    return [catchUp, pass, listed = std::move(listed)](CloudSync& sync) { sync.afterListing(catchUp, pass, listed); };
  });
}

void CloudSync::afterListing(std::shared_ptr<CatchUpRun> catchUp, Scope pass,
                             const clouddb::CloudResult<std::vector<clouddb::ZoneID>>& listed) {
  // Stopped meanwhile: the run's flags are cleared already.
  if (!current(catchUp->run)) {
    if (catchUp->done) catchUp->done();
    return;
  }
  if (!listed) {
    report("listing the zones (" + std::string(scopeName(pass)) + ")", listed.error());
    catchUp->complete = false;
    if (pass == Scope::kPrivate) {
      listZones(std::move(catchUp), Scope::kShared);
    } else {
      catchingUp_ = false;
      if (catchUp->done) catchUp->done();
    }
    return;
  }
  std::vector<SyncZone> zones;
  for (const clouddb::ZoneID& id : *listed) {
    SyncZone zone = SyncZone::fromZoneID(id);
    // A zone this user is deleting is no longer theirs to read.
    if (zone.isKnown() && !deleting(zone))
      zones.push_back(std::move(zone));
  }
  auto listedHas = [&](const SyncZone& zone) { return std::find(zones.begin(), zones.end(), zone) != zones.end(); };
  if (pass == Scope::kPrivate && !listedHas(SyncZone::personal())) {
    SyncLedger& personal = editLedger(SyncZone::personal());
    if (!personal.entries.empty()) {
      log(false, "the zone is gone; sending everything again");
      personal.entries.clear();
      saveLedger(SyncZone::personal());
    }
  }
  std::vector<SyncZone> known;
  for (const auto& [zone, ledger] : ledgers_)
    if (zone != SyncZone::personal() && scopeOf(zone) == pass && !ledger.entries.empty()) known.push_back(zone);
  for (const SyncZone& zone : known)
    if (!listedHas(zone)) teamZoneGone(zone);
  readListed(std::move(catchUp), pass, std::move(zones), 0);
}

void CloudSync::readListed(std::shared_ptr<CatchUpRun> catchUp, Scope pass, std::vector<SyncZone> zones,
                           std::size_t next) {
  if (!current(catchUp->run)) {
    if (catchUp->done) catchUp->done();
    return;
  }
  if (next == zones.size()) {
    if (pass == Scope::kPrivate) {
      listZones(std::move(catchUp), Scope::kShared);
    } else {
      catchUpEnds(catchUp);
    }
    return;
  }
  const SyncZone zone = zones[next];
  std::shared_ptr<clouddb::CloudDatabase> db =
      pass == Scope::kPrivate ? catchUp->container->privateDatabase() : catchUp->container->sharedDatabase();
  readZone(zone, std::move(db),
           [this, catchUp, pass, zones = std::move(zones), next](bool complete) mutable {
             if (!complete) catchUp->complete = false;
             readListed(std::move(catchUp), pass, std::move(zones), next + 1);
           });
}

void CloudSync::catchUpEnds(const std::shared_ptr<CatchUpRun>& catchUp) {
  catchingUp_ = false;
  if (catchUp->complete) {
    lastCatchUp_ = now();
    if (auto source = source_.lock()) source->caughtUp();
  }
  if (catchUp->done) catchUp->done();
}

void CloudSync::readZone(const SyncZone& zone, std::shared_ptr<clouddb::CloudDatabase> db,
                         std::function<void(bool complete)> done) {
  if (source_.expired()) {
    done(false);
    return;
  }
  ++zoneReads_;
  // Taken before anything is read: an entry whose tag moves meanwhile was
  // changed by the engines, which are newer than this read.
  SyncLedger::ChangeTags known = editLedger(zone).changeTags();
  const bool personal = zone == SyncZone::personal();
  offMain([db, zone, personal, known = std::move(known), done = std::move(done)]() mutable -> Resume {
    ZoneRead read;
    // Files stay on the service: a read asks for every field but "file".
    const std::vector<std::string> keys(SyncedItem::kRecordFields.begin(), SyncedItem::kRecordFields.end());
    PageFeed pages([&](const std::optional<clouddb::ChangeToken>& token) {
      return db->requestZoneChanges(zone.zoneID(), token, keys, 0);
    });
    pages.from(std::nullopt);
    ReadAhead ahead(known);
    for (bool more = true; more;) {
      auto answer = pages.next();
      if (!answer) {
        read.error = answer.error();
        break;
      }
      const bool placed = (*answer)->position().has_value();
      auto page = (*answer)->decode();
      if (!page) {
        read.error = page.error();
        break;
      }
      more = page->moreComing;
      if (more && !placed) pages.from(page->token);
      std::vector<clouddb::Record> records;
      records.reserve(page->modifications.size());
      for (clouddb::Record& record : page->modifications) {
        if (record.share() != nullptr || record.type() == clouddb::kShareRecordType) {
          if (!read.share && record.share() != nullptr) read.share = std::move(record);
          continue;
        }
        records.push_back(std::move(record));
      }
      ahead.add(std::move(records));
      for (clouddb::RecordFailure& failure : page->failures) {
        read.failed.insert(failure.id.name);
        if (!read.firstFailure) read.firstFailure = std::move(failure.error);
      }
    }
    ahead.take(read.records, read.items);
    if (!read.error && !personal && !read.share) {
      // Not among the records: asked for by name. Not finding it fails nothing.
      auto found = db->records({clouddb::zoneShareID(zone.zoneID())});
      if (found && !found->empty() && found->front().result && found->front().result->share() != nullptr)
        read.share = std::move(*found->front().result);
    }
    return [zone, known = std::move(known), read = std::move(read), done = std::move(done)](CloudSync& sync) mutable {
      sync.afterZoneRead(zone, known, std::move(read), done);
    };
  });
}

void CloudSync::afterZoneRead(const SyncZone& zone, const SyncLedger::ChangeTags& known, ZoneRead read,
                              const std::function<void(bool complete)>& done) {
  if (read.error) {
    const CloudErrorCode code = read.error->code();
    if (code == CloudErrorCode::zoneNotFound || code == CloudErrorCode::userDeletedZone) {
      if (zone == SyncZone::personal()) {
        editLedger(zone).entries.clear();
        saveLedger(zone);
      } else {
        teamZoneGone(zone);
      }
      done(true);
      return;
    }
    report("catch up " + zone.description(), *read.error);
    done(false);
    return;
  }
  if (read.share && zone != SyncZone::personal()) tellShare(*read.share->share(), zone);
  auto source = source_.lock();
  if (!source) {
    done(false);
    return;
  }
  LocalItems local = keyByRecordName(source->items(zone));
  SyncLedger::Reconciled decided =
      editLedger(zone).reconcile(read.records, known, local, read.failed, std::move(read.items));
  applyReceived(decided.incoming, decided.deletions, zone);
  if (!decided.incoming.empty() || !decided.deletions.empty())
    log(false, "caught up " + zone.description() + ": " + std::to_string(decided.incoming.size()) + " changed, " +
                   std::to_string(decided.deletions.size()) + " deleted");
  freeElsewhere(std::move(read.records), std::move(decided), std::move(local));
  // A record that could not be read is still on the service: the zone is
  // not caught up until it is read.
  if (read.firstFailure) {
    report("catch up " + zone.description(), *read.firstFailure);
    done(false);
    return;
  }
  done(true);
}

}  // namespace norvo::sync
