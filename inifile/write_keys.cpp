// Many changes to one file: each run of set-mode changes is made in one
// pass through the key batch (key_batch.h) and one replacement of the file,
// so that an import of n keys costs one rewrite instead of n. Whatever the
// batch cannot do as the calls one after another would (a file it cannot
// read, a delete, a key line too long for its memory, a failure of the file
// system), is done by ini_write_key one change at a time, so every result is
// the one those calls would give.
#include <errno.h>
#include <stdlib.h>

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
  Outcome rewrite(inifile_detail::FileLines& lines, inifile_detail::ByteSink& sink) override {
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

}  // namespace

extern "C" int ini_write_keys(IniKeyChange* changes, size_t count, const char* path) {
  if (changes == nullptr && count > 0) {
    errno = EINVAL;
    return -1;
  }
  for (size_t i = 0; i < count; ++i) set_result(changes[i], -1, EWOULDBLOCK);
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
