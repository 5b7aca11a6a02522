// Reading zones again: the full catch-up of both databases, and the read of
// one zone from the beginning that repairs what the engines missed.
#include "sync/cloud_sync.h"

#include <algorithm>
#include <condition_variable>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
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

// One page of a zone read, as the main thread takes it.
struct CloudSync::ZonePage {
  std::vector<clouddb::Record> records;
  std::vector<std::optional<SyncedItem>> items;  // each record's, read ahead when the ledger will decide it
  std::optional<clouddb::Record> share;  // the zone's share, when it was among the page's records
};

// How a zone read ends, handed to the main thread after its last page.
struct CloudSync::ZoneRead {
  std::unordered_set<std::string> failed;  // names the service could not give
  std::optional<clouddb::CloudError> firstFailure;
  std::optional<clouddb::Record> share;  // asked for by name, as no page held it
  std::optional<clouddb::CloudError> error;  // the read as a whole
};

// Pages handed by a zone's reader to the main thread, a few at a time: the
// reader waits while the main thread is that far behind, so a zone of any
// size is held only some pages at a time. A page's place comes back once
// the main thread is done with it, or when its hand-over is dropped unrun
// (the controller went); a stop ends the reading at the next page.
class CloudSync::PageHandoff {
 public:
  static constexpr int kPagesHanded = 2;

  // A place for one more page, waited for; none once stopped.
  class Place {
   public:
    explicit Place(std::shared_ptr<PageHandoff> handoff) : handoff_(std::move(handoff)) {}
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;
    ~Place() {
      if (!taken_) handoff_->stop();
      handoff_->give();
    }
    void taken() { taken_ = true; }

   private:
    std::shared_ptr<PageHandoff> handoff_;
    bool taken_ = false;
  };
  static std::shared_ptr<Place> reserve(const std::shared_ptr<PageHandoff>& handoff) {
    std::unique_lock lock(handoff->mu_);
    handoff->changed_.wait(lock, [&] { return handoff->stopped_ || handoff->handed_ < kPagesHanded; });
    if (handoff->stopped_) return nullptr;
    ++handoff->handed_;
    return std::make_shared<Place>(handoff);
  }
  void stop() {
    const std::lock_guard lock(mu_);
    stopped_ = true;
    changed_.notify_all();
  }
  bool stopped() const {
    const std::lock_guard lock(mu_);
    return stopped_;
  }

 private:
  void give() {
    const std::lock_guard lock(mu_);
    --handed_;
    changed_.notify_all();
  }
  mutable std::mutex mu_;
  std::condition_variable changed_;
  int handed_ = 0;
  bool stopped_ = false;
};

// A zone read as the main thread follows it, page by page.
struct CloudSync::ZoneStream {
  SyncZone zone;
  std::uint64_t run = 0;
  // The change tags taken before anything was read: an entry whose tag
  // moves meanwhile was changed by the engines, which are newer than this
  // read. The reader reads it too.
  std::shared_ptr<const SyncLedger::ChangeTags> known;
  std::unordered_set<std::string> seen;  // the names of `known` the pages held
  std::shared_ptr<PageHandoff> handoff;
  std::size_t changed = 0;
  std::function<void(bool complete)> done;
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
  struct Page {
    std::vector<clouddb::Record> records;
    std::vector<std::optional<SyncedItem>> items;
    base::Thread reader;
  };

  explicit ReadAhead(const SyncLedger::ChangeTags& known) : known_(known) {}
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead() {
    for (Page& page : pages_)
      if (page.reader.joinable()) page.reader.join();
  }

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

  std::size_t size() const { return pages_.size(); }
  // The first page added and not yet taken, once its items are read.
  Page takeFirst() {
    Page& first = pages_.front();
    if (first.reader.joinable()) first.reader.join();
    Page page{std::move(first.records), std::move(first.items), {}};
    pages_.pop_front();
    return page;
  }

 private:
  bool unknownVersion(const clouddb::Record& record) const {
    const auto it = known_.find(record.id().name);
    return it == known_.end() || record.changeTag() == nullptr || *record.changeTag() != it->second;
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
  auto stream = std::make_shared<ZoneStream>();
  stream->zone = zone;
  stream->run = run_;
  stream->known = std::make_shared<const SyncLedger::ChangeTags>(editLedger(zone).changeTags());
  stream->handoff = std::make_shared<PageHandoff>();
  stream->done = std::move(done);
  handoffs_.push_back(stream->handoff);
  const bool personal = zone == SyncZone::personal();
  // The stream itself is the main thread's: the reader only hands it on.
  offMain([db, zone, personal, known = stream->known, handoff = stream->handoff, queue = queue_, owner = weak(),
           stream]() -> Resume {
    // Each page as soon as the one after it is decoded; false once the
    // main thread no longer wants them.
    auto handOver = [&](ZonePage page) {
      std::shared_ptr<PageHandoff::Place> place = PageHandoff::reserve(handoff);
      if (!place) return false;
      auto held = std::make_shared<ZonePage>(std::move(page));
      queue->post([owner, stream, place, held] {
        auto self = owner.lock();
        if (!self) return;
        place->taken();
        (*self)->zonePage(*stream, std::move(*held));
      });
      return true;
    };
    ZoneRead read;
    // Files stay on the service: a read asks for every field but "file".
    const std::vector<std::string> keys(SyncedItem::kRecordFields.begin(), SyncedItem::kRecordFields.end());
    PageFeed pages([&](const std::optional<clouddb::ChangeToken>& token) {
      return db->requestZoneChanges(zone.zoneID(), token, keys, 0);
    });
    pages.from(std::nullopt);
    ReadAhead ahead(*known);
    std::optional<clouddb::Record> share;  // found, not yet handed over
    bool shareFound = false;
    bool wanted = true;
    for (bool more = true; more && wanted;) {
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
          if (!shareFound && record.share() != nullptr) {
            share = std::move(record);
            shareFound = true;
          }
          continue;
        }
        records.push_back(std::move(record));
      }
      ahead.add(std::move(records));
      for (clouddb::RecordFailure& failure : page->failures) {
        read.failed.insert(failure.id.name);
        if (!read.firstFailure) read.firstFailure = std::move(failure.error);
      }
      // One page is read ahead while the next is decoded.
      while (wanted && ahead.size() > 1) {
        ReadAhead::Page first = ahead.takeFirst();
        wanted = handOver(ZonePage{std::move(first.records), std::move(first.items), std::exchange(share, {})});
      }
    }
    while (wanted && ahead.size() > 0) {
      ReadAhead::Page first = ahead.takeFirst();
      wanted = handOver(ZonePage{std::move(first.records), std::move(first.items), std::exchange(share, {})});
    }
    if (!wanted) return [stream](CloudSync& sync) { sync.zoneReadEnds(*stream, ZoneRead{}); };
    if (!read.error && !personal && !shareFound) {
      // Not among the records: asked for by name. Not finding it fails nothing.
      auto found = db->records({clouddb::zoneShareID(zone.zoneID())});
      if (found && !found->empty() && found->front().result && found->front().result->share() != nullptr)
        read.share = std::move(*found->front().result);
    }
    auto ended = std::make_shared<ZoneRead>(std::move(read));
    return [stream, ended](CloudSync& sync) { sync.zoneReadEnds(*stream, std::move(*ended)); };
  });
}

void CloudSync::stopZoneReads() {
  for (const std::weak_ptr<PageHandoff>& held : handoffs_)
    if (auto handoff = held.lock()) handoff->stop();
  handoffs_.clear();
}

void CloudSync::zonePage(ZoneStream& stream, ZonePage page) {
  auto source = source_.lock();
  // Stopped or started again meanwhile: the read is of another run.
  if (!current(stream.run) || !source) {
    stream.handoff->stop();
    return;
  }
  const SyncZone& zone = stream.zone;
  if (page.share && zone != SyncZone::personal()) tellShare(*page.share->share(), zone);
  std::unordered_set<std::string> names;
  names.reserve(page.records.size());
  for (const clouddb::Record& record : page.records) names.insert(record.id().name);
  LocalItems local = keyByRecordName(source->itemsNamed(zone, names));
  std::vector<SyncLedger::Incoming> incoming =
      editLedger(zone).reconcilePage(page.records, *stream.known, local, std::move(page.items), stream.seen);
  stream.changed += incoming.size();
  // The ledger is saved before the page reaches the stores, as every
  // received change is.
  applyReceived(incoming, {}, zone);
  freeElsewhere(std::move(page.records), std::move(incoming), std::move(local), std::move(names));
}

void CloudSync::zoneReadEnds(ZoneStream& stream, ZoneRead read) {
  const SyncZone& zone = stream.zone;
  const auto done = std::move(stream.done);
  std::erase_if(handoffs_, [&](const std::weak_ptr<PageHandoff>& held) {
    return held.expired() || held.lock() == stream.handoff;
  });
  auto source = source_.lock();
  if (!current(stream.run) || !source || stream.handoff->stopped()) {
    done(false);
    return;
  }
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
  SyncLedger& ledger = editLedger(zone);
  const std::vector<std::string> gone = ledger.unseen(*stream.known, stream.seen, read.failed);
  std::vector<SyncLedger::Deletion> deletions;
  if (!gone.empty()) {
    LocalItems local = keyByRecordName(source->itemsNamed(zone, {gone.begin(), gone.end()}));
    deletions = ledger.deletions(gone, local);
    applyReceived({}, deletions, zone);
  }
  if (stream.changed > 0 || !deletions.empty())
    log(false, "caught up " + zone.description() + ": " + std::to_string(stream.changed) + " changed, " +
                   std::to_string(deletions.size()) + " deleted");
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
