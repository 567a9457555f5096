// Many changes to one file, of every kind, in one replacement of it: the
// accepted changes go through the change chain (change_chain.h) in one pass
// of the writer, so that a batch that takes two sections away, or sets some
// keys and deletes others, can never leave the file with some of them made
// and the rest not. Whatever the chain cannot do as the calls one after
// another would (a key line too long for the key batch's memory, memory
// short for the chain) is done run by run as before: each run of set-mode
// changes in one pass through the key batch, and every other change by
// ini_write_key, so every result is the one those calls would give. A file
// that cannot be read takes its first change alone, as its call would
// append it, and the rest in one replacement of what that made.
#include <errno.h>
#include <stdlib.h>

#include <new>

#include "change_chain.h"
#include "inifile/inifile.h"
#include "key_batch.h"
#include "line_rules.h"
#include "outcome.h"
#include "replace.h"

namespace {

using inifile_detail::Outcome;

// The batch as one pass over a file. It never appends to a file it cannot
// read: the first change does that on its own.
class BatchChange final : public inifile_detail::FileChange {
 public:
  explicit BatchChange(inifile_detail::KeyBatch& batch) : batch_(batch) {}
  Outcome rewrite(inifile_detail::FileLines& lines, inifile_detail::ByteSink& sink,
                  const inifile_detail::Place&) override {
    return batch_.rewrite(lines, sink);
  }
  const inifile_detail::Request* appended() const override { return nullptr; }

 private:
  inifile_detail::KeyBatch& batch_;
};

bool is_set(const IniKeyChange& change) {
  return change.key_name != nullptr && change.new_value != nullptr;
}

void set_result(IniKeyChange& change, int result, int error) {
  change.result = result;
  change.error = result == 0 ? 0 : error;
}

// Failures that end the whole batch, since each change after them would
// wait out the same bound again: the lock not had in time (EWOULDBLOCK), and
// a file that others kept changing or replacing at every pass (EBUSY).
bool ends_batch(int error) { return error == EWOULDBLOCK || error == EBUSY; }

bool ends_batch(Outcome outcome) {
  return outcome == Outcome::lock_timed_out || outcome == Outcome::kept_moving ||
         outcome == Outcome::kept_changing;
}

// The errno an outcome that ends the batch gives.
int error_of(Outcome outcome) { return outcome == Outcome::lock_timed_out ? EWOULDBLOCK : EBUSY; }

// One change the way one call makes it; false when its failure ends the
// whole batch.
bool write_alone(IniKeyChange& change, const char* path) {
  const int result = ini_write_key(change.section_name, change.key_name, change.new_value, path);
  set_result(change, result, errno);
  return !(result != 0 && ends_batch(change.error));
}

// The changes of a run that passed the argument checks and wait for a pass.
struct Pending {
  IniKeyChange* changes;
  const size_t* indices;  // in the run's order
  size_t count;
};

// One pass over the file for the changes in `batch`, which are `pending`'s.
// When it settles them all, their results are set and `settled` is true.
Outcome write_one_pass(inifile_detail::KeyBatch& batch, const Pending& pending,
                       const inifile_detail::PathParts& parts, bool& settled) {
  BatchChange as_one(batch);
  const Outcome outcome = inifile_detail::write_file(as_one, parts);
  const int error = errno;
  // After the rename the changes are made, whatever the folder's sync gave:
  // each call would have told that failure too.
  settled = outcome == Outcome::done || outcome == Outcome::refused || outcome == Outcome::unsynced;
  for (size_t i = 0; settled && i < pending.count; ++i) {
    IniKeyChange& change = pending.changes[pending.indices[i]];
    if (batch.refused(i)) {
      set_result(change, -1, EINVAL);
    } else {
      set_result(change, outcome == Outcome::unsynced ? -1 : 0, error);
    }
  }
  return outcome;
}

// The pending changes again, in a batch of their own.
bool refill(inifile_detail::KeyBatch& batch, const Pending& pending) {
  if (!batch.reserve(pending.count)) return false;
  for (size_t i = 0; i < pending.count; ++i) {
    const IniKeyChange& change = pending.changes[pending.indices[i]];
    inifile_detail::Request request;
    if (!inifile_detail::make_request(change.section_name, change.key_name, change.new_value,
                                      request))
      return false;
    batch.add(request);
  }
  return true;
}

// Passes for the pending changes: false when one ended at the lock. When
// `settled` comes back false, the changes left in `pending` go one at a time.
bool write_passes(inifile_detail::KeyBatch& batch, Pending& pending, const char* path,
                  const inifile_detail::PathParts& parts, bool& settled) {
  const Outcome outcome = write_one_pass(batch, pending, parts, settled);
  if (settled) return true;
  if (ends_batch(outcome)) {
    set_result(pending.changes[pending.indices[0]], -1, error_of(outcome));
    return false;
  }
  // A missing file is made by the first change, as its call would make it;
  // the rest can then go in one pass over what it made.
  if (outcome != Outcome::not_readable || pending.count < 2) return true;
  if (!write_alone(pending.changes[pending.indices[0]], path)) return false;
  ++pending.indices;
  --pending.count;
  inifile_detail::KeyBatch rest;
  if (!refill(rest, pending)) return true;
  const Outcome again = write_one_pass(rest, pending, parts, settled);
  if (ends_batch(again)) {
    set_result(pending.changes[pending.indices[0]], -1, error_of(again));
    return false;
  }
  return true;
}

// A run of set-mode changes: the refused arguments first, as each call
// would refuse its own, then passes for the rest, and one change at a time
// for whatever the passes left.
bool write_set_run(IniKeyChange* changes, size_t count, const char* path,
                   const inifile_detail::PathParts& parts) {
  size_t* indices = static_cast<size_t*>(malloc(count * sizeof(size_t)));
  inifile_detail::KeyBatch batch;
  if (indices == nullptr || !batch.reserve(count)) {
    free(indices);
    for (size_t i = 0; i < count; ++i) {
      if (!write_alone(changes[i], path)) return false;
    }
    return true;
  }
  size_t passed = 0;
  for (size_t i = 0; i < count; ++i) {
    inifile_detail::Request request;
    if (path != nullptr && changes[i].section_name != nullptr &&
        inifile_detail::make_request(changes[i].section_name, changes[i].key_name,
                                     changes[i].new_value, request)) {
      indices[passed++] = i;
      batch.add(request);
    } else {
      set_result(changes[i], -1, EINVAL);
    }
  }
  Pending pending = {changes, indices, passed};
  bool settled = passed == 0;
  bool went_on = settled || write_passes(batch, pending, path, parts, settled);
  for (size_t i = 0; went_on && !settled && i < pending.count; ++i) {
    went_on = write_alone(changes[pending.indices[i]], path);
  }
  free(indices);
  return went_on;
}

// The changes run by run: each run of set-mode changes in one pass through
// the key batch, and every other change by a call of its own. False when a
// failure ended the batch.
bool write_in_runs(IniKeyChange* changes, size_t count, const char* path) {
  inifile_detail::PathParts parts;
  const bool path_ok = path != nullptr && inifile_detail::split_path(path, parts);
  bool went_on = true;
  for (size_t start = 0; went_on && start < count;) {
    size_t end = start;
    while (end < count && is_set(changes[end])) ++end;
    if (end == start) {
      went_on = write_alone(changes[start++], path);
      continue;
    }
    went_on = write_set_run(changes + start, end - start, path_ok ? path : nullptr, parts);
    start = end;
  }
  return went_on;
}

// The changes that passed the argument checks, in order, with their
// requests; each pass of the chain says which were refused on their line.
class Accepted {
 public:
  Accepted(IniKeyChange* changes, size_t count)
      : changes_(changes),
        indices_(static_cast<size_t*>(malloc(count * sizeof(size_t) + 1))),
        requests_(static_cast<inifile_detail::Request*>(
            malloc(count * sizeof(inifile_detail::Request) + 1))),
        refused_(static_cast<bool*>(malloc(count + 1))) {}
  Accepted(const Accepted&) = delete;
  Accepted& operator=(const Accepted&) = delete;
  ~Accepted() {
    free(indices_);
    free(requests_);
    free(refused_);
  }
  bool valid() const { return indices_ != nullptr && requests_ != nullptr && refused_ != nullptr; }

  // Refuses, as their calls would, the changes whose arguments are refused.
  void check_all(size_t count) {
    for (size_t i = 0; i < count; ++i) {
      IniKeyChange& change = changes_[i];
      inifile_detail::Request* request = new (&requests_[size_]) inifile_detail::Request();
      if (change.section_name != nullptr &&
          inifile_detail::make_request(change.section_name, change.key_name, change.new_value,
                                       *request)) {
        indices_[size_++] = i;
      } else {
        set_result(change, -1, EINVAL);
      }
    }
  }

  size_t size() const { return size_; }
  IniKeyChange& change(size_t k) { return changes_[indices_[k]]; }
  size_t index(size_t k) const { return indices_[k]; }
  const inifile_detail::Request* requests(size_t from) const { return requests_ + from; }
  bool* refused(size_t from) { return refused_ + from; }
  bool refused_on_its_line(size_t k) const { return refused_[k]; }

 private:
  IniKeyChange* changes_;
  size_t* indices_;
  inifile_detail::Request* requests_;
  bool* refused_;
  size_t size_ = 0;
};

// The accepted changes from `from` on, in one pass of the chain; false when
// a failure ended the batch. `may_append` is false once a first change has
// been made alone on a file that could not be read.
bool write_accepted(Accepted& accepted, size_t from, IniKeyChange* changes, size_t count,
                    const char* path, const inifile_detail::PathParts& parts, bool may_append) {
  if (from == accepted.size()) return true;
  const size_t rest = accepted.size() - from;
  inifile_detail::ChangeChain chain(accepted.requests(from), rest, accepted.refused(from));
  const size_t first = accepted.index(from);
  if (!chain.valid()) return write_in_runs(changes + first, count - first, path);
  const Outcome outcome = inifile_detail::write_file(chain, parts);
  const int error = errno;
  switch (outcome) {
    case Outcome::done:
    case Outcome::unsynced:
      // After the rename the changes are made, whatever the folder's sync
      // gave: each call would have told that failure too.
      for (size_t k = from; k < accepted.size(); ++k) {
        if (accepted.refused_on_its_line(k)) {
          set_result(accepted.change(k), -1, EINVAL);
        } else {
          set_result(accepted.change(k), outcome == Outcome::unsynced ? -1 : 0, error);
        }
      }
      return true;
    case Outcome::refused:
      for (size_t k = from; k < accepted.size(); ++k) set_result(accepted.change(k), -1, EINVAL);
      return true;
    case Outcome::lock_timed_out:
    case Outcome::kept_moving:
    case Outcome::kept_changing:
      set_result(accepted.change(from), -1, error_of(outcome));
      return false;
    case Outcome::not_readable:
      // The first change appends to the file, or makes it, as its call
      // would; the rest go in one pass over what it made.
      if (!may_append) return write_in_runs(changes + first, count - first, path);
      if (!write_alone(accepted.change(from), path)) return false;
      return write_accepted(accepted, from + 1, changes, count, path, parts, false);
    case Outcome::one_at_a_time: return write_in_runs(changes + first, count - first, path);
    default: break;
  }
  // A link, a folder or a FIFO at the path, or a failure of the file system:
  // nothing was made, and no change is made apart from the others, so that
  // the file never holds some of the batch and not the rest.
  errno = error;
  inifile_detail::result_of(outcome);
  const int failure = errno;
  for (size_t k = from; k < accepted.size(); ++k) set_result(accepted.change(k), -1, failure);
  return true;
}

// Every change in one replacement of the file where the chain can make them.
bool write_in_one(IniKeyChange* changes, size_t count, const char* path) {
  inifile_detail::PathParts parts;
  Accepted accepted(changes, count);
  if (path == nullptr || !inifile_detail::split_path(path, parts) || !accepted.valid())
    return write_in_runs(changes, count, path);
  accepted.check_all(count);
  return write_accepted(accepted, 0, changes, count, path, parts, true);
}

}  // namespace

extern "C" int ini_write_keys(IniKeyChange* changes, size_t count, const char* path) {
  if (changes == nullptr && count > 0) {
    errno = EINVAL;
    return -1;
  }
  for (size_t i = 0; i < count; ++i) set_result(changes[i], -1, EWOULDBLOCK);
  const bool went_on = write_in_one(changes, count, path);
  // The changes not made keep EWOULDBLOCK from the start, which is right
  // when the lock ended the batch; a file that kept changing gives them its
  // own EBUSY.
  bool busy = false;
  for (size_t i = 0; !went_on && i < count; ++i) {
    if (busy && changes[i].result != 0 && changes[i].error == EWOULDBLOCK) {
      changes[i].error = EBUSY;
    }
    busy = busy || (changes[i].result != 0 && changes[i].error == EBUSY);
  }
  for (size_t i = 0; i < count; ++i) {
    if (changes[i].result != 0) {
      errno = changes[i].error;
      return -1;
    }
  }
  return 0;
}
