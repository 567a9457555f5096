#include "key_batch.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "ascii.h"

namespace inifile_detail {

namespace {

constexpr uint32_t kNone = UINT32_MAX;
// A key line changed more than once is held in memory between changes; one
// that grows past this (a long old comment, a long value) is left to calls
// one at a time.
constexpr size_t kLineMemory = 64 * 1024;

// Hashes of names with ASCII letters folded, so that names equal but for
// case meet in one slot.
constexpr uint32_t kHashStart = 2166136261u;
uint32_t hash_byte(uint32_t hash, char byte) {
  return (hash ^ ascii_upper(static_cast<unsigned char>(byte))) * 16777619u;
}
uint32_t hash_text(uint32_t hash, const char* text, size_t size) {
  for (size_t i = 0; i < size; ++i) hash = hash_byte(hash, text[i]);
  return hash;
}
uint32_t hash_line(uint32_t hash, LineText& line, size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) hash = hash_byte(hash, line.at(i));
  return hash;
}
uint32_t hash_section_number(uint32_t section) {
  return hash_text(kHashStart, reinterpret_cast<const char*>(&section), sizeof section);
}

bool same_text(LineText& line, size_t from, size_t to, const char* name) {
  for (size_t i = from; i < to; ++i, ++name) {
    if (*name == '\0' || !same_letter(line.at(i), *name)) return false;
  }
  return *name == '\0';
}

}  // namespace

struct KeyBatch::Change {
  Request request;
  uint32_t key;
  uint32_t next_of_key;  // the next change of the same key, or kNone
  bool refused;
};

struct KeyBatch::Key {
  uint32_t section;
  uint32_t first_change;
  uint32_t last_change;
  uint32_t next_of_section;  // in the order of their first change
  bool placed;
};

struct KeyBatch::Section {
  uint32_t first_change;  // whose spelling a new header takes
  uint32_t first_key;
  uint32_t last_key;
  bool tidied;  // some change goes through, so its sections are walked as targets
  bool met;     // its first header has been passed
};

KeyBatch::~KeyBatch() {
  free(changes_);
  free(keys_);
  free(sections_);
  free(section_table_);
  free(key_table_);
  free(memory_);
}

bool KeyBatch::reserve(size_t capacity) {
  // Indices are 32 bits, and the tables twice the changes.
  if (capacity > UINT32_MAX / 4) {
    errno = ENOMEM;
    return false;
  }
  size_t slots = 16;
  while (slots < 2 * capacity) slots *= 2;
  capacity_ = capacity;
  table_mask_ = slots - 1;
  changes_ = static_cast<Change*>(malloc(capacity * sizeof(Change) + 1));
  keys_ = static_cast<Key*>(malloc(capacity * sizeof(Key) + 1));
  sections_ = static_cast<Section*>(malloc(capacity * sizeof(Section) + 1));
  section_table_ = static_cast<uint32_t*>(calloc(slots, sizeof(uint32_t)));
  key_table_ = static_cast<uint32_t*>(calloc(slots, sizeof(uint32_t)));
  memory_ = static_cast<char*>(malloc(2 * kLineMemory));
  if (changes_ && keys_ && sections_ && section_table_ && key_table_ && memory_) return true;
  errno = ENOMEM;
  return false;
}

void KeyBatch::add(const Request& request) {
  const uint32_t index = static_cast<uint32_t>(count_++);
  Change& change = changes_[index];
  change.request = request;
  change.next_of_key = kNone;
  change.refused = false;
  const uint32_t section = find_or_add_section(index);
  change.key = find_or_add_key(section, index);
}

uint32_t KeyBatch::find_or_add_section(uint32_t change) {
  const char* name = changes_[change].request.section_name;
  // Changes come section by section, as a file lists its keys.
  if (count_ > 1) {
    const uint32_t last = keys_[changes_[change - 1].key].section;
    const char* last_name = changes_[change - 1].request.section_name;
    if (last_name == name || same_name(last_name, name)) return last;
  }
  size_t slot = hash_text(kHashStart, name, strlen(name)) & table_mask_;
  for (; section_table_[slot] != 0; slot = (slot + 1) & table_mask_) {
    const uint32_t found = section_table_[slot] - 1;
    if (same_name(changes_[sections_[found].first_change].request.section_name, name)) return found;
  }
  const uint32_t added = static_cast<uint32_t>(section_count_++);
  sections_[added] = {change, kNone, kNone, true, false};
  section_table_[slot] = added + 1;
  return added;
}

uint32_t KeyBatch::find_or_add_key(uint32_t section, uint32_t change) {
  const char* name = changes_[change].request.key_name;
  size_t slot = hash_text(hash_section_number(section), name, strlen(name)) & table_mask_;
  for (; key_table_[slot] != 0; slot = (slot + 1) & table_mask_) {
    Key& found = keys_[key_table_[slot] - 1];
    if (found.section == section &&
        same_name(changes_[found.first_change].request.key_name, name)) {
      changes_[found.last_change].next_of_key = change;
      found.last_change = change;
      return key_table_[slot] - 1;
    }
  }
  const uint32_t added = static_cast<uint32_t>(key_count_++);
  keys_[added] = {section, change, change, kNone, false};
  key_table_[slot] = added + 1;
  Section& owner = sections_[section];
  if (owner.first_key == kNone) {
    owner.first_key = added;
  } else {
    keys_[owner.last_key].next_of_section = added;
  }
  owner.last_key = added;
  return added;
}

// The section group a target header stands for: "[name]" with the name of
// a group whose sections are walked, case ignored; kNone for any other line.
uint32_t KeyBatch::find_section(LineText& line) const {
  const size_t end = line.size() > 0 && line.at(0) == '[' ? header_end(line) : 0;
  if (end == 0) return kNone;
  size_t slot = hash_line(kHashStart, line, 1, end - 1) & table_mask_;
  for (; section_table_[slot] != 0; slot = (slot + 1) & table_mask_) {
    const uint32_t found = section_table_[slot] - 1;
    const Section& section = sections_[found];
    if (section.tidied &&
        same_text(line, 1, end - 1, changes_[section.first_change].request.section_name)) {
      return found;
    }
  }
  return kNone;
}

bool KeyBatch::is_target(const void* batch, const char* line, size_t size) {
  LineText text(-1, nullptr);
  text.set_resident(line, size);
  return static_cast<const KeyBatch*>(batch)->find_section(text) != kNone;
}

// The key group of `section` that a key line names: what stands before its
// first '=', less trailing white space, case ignored.
uint32_t KeyBatch::find_key(uint32_t section, LineText& line, size_t end) const {
  const size_t equals = first_equals(line, end);
  if (equals == end) return kNone;
  const size_t key_end = key_part_end(line, equals);
  if (key_end == 0) return kNone;
  size_t slot = hash_line(hash_section_number(section), line, 0, key_end) & table_mask_;
  for (; key_table_[slot] != 0; slot = (slot + 1) & table_mask_) {
    const uint32_t found = key_table_[slot] - 1;
    const Key& key = keys_[found];
    if (key.section == section &&
        same_text(line, 0, key_end, changes_[key.first_change].request.key_name)) {
      return found;
    }
  }
  return kNone;
}

// A section counts as tidied unless every one of its changes is refused,
// which can only happen where every value leaves a quote open; false when a
// first walk must find out.
bool KeyBatch::decide_tidied() {
  bool decided = true;
  for (size_t s = 0; s < section_count_; ++s) {
    Section& section = sections_[s];
    bool sure = false;
    for (uint32_t k = section.first_key; k != kNone && !sure; k = keys_[k].next_of_section) {
      for (uint32_t c = keys_[k].first_change; c != kNone && !sure; c = changes_[c].next_of_key) {
        sure = !changes_[c].request.value_leaves_run_open;
      }
    }
    decided = decided && sure;
  }
  return decided;
}

// Whether the last change goes through decides which lines stay untrimmed,
// and whether a section is tidied decides how it is walked; where the
// values alone cannot tell, a first walk that writes nothing finds out.
Outcome KeyBatch::rewrite(FileLines& lines, ByteSink& sink) {
  start_over();
  last_success_ = static_cast<uint32_t>(count_ - 1);
  const bool last_is_sure = !changes_[count_ - 1].request.value_leaves_run_open;
  if (!decide_tidied() || !last_is_sure) {
    char scratch[512];
    ByteSink nowhere(ByteSink::kDiscard, scratch, sizeof scratch);
    const Outcome looked = walk(lines, nowhere);
    if (looked != Outcome::done) return looked;
    for (size_t s = 0; s < section_count_; ++s) {
      Section& section = sections_[s];
      section.tidied = false;
      section.met = false;
      for (uint32_t k = section.first_key; k != kNone; k = keys_[k].next_of_section) {
        keys_[k].placed = false;
        for (uint32_t c = keys_[k].first_change; c != kNone; c = changes_[c].next_of_key) {
          section.tidied = section.tidied || !changes_[c].refused;
        }
      }
    }
    last_success_ = kNone;
    for (uint32_t c = 0; c < count_; ++c) {
      if (!changes_[c].refused) last_success_ = c;
    }
    if (!lines.rewind()) return Outcome::failed;
  }
  const Outcome walked = walk(lines, sink);
  if (walked != Outcome::done) return walked;
  for (size_t c = 0; c < count_; ++c) {
    if (!changes_[c].refused) return Outcome::done;
  }
  return Outcome::refused;
}

bool KeyBatch::refused(size_t index) const { return changes_[index].refused; }

// A pass may be made again over a file that changed meanwhile: nothing that
// an earlier walk learned from the older bytes may carry over.
void KeyBatch::start_over() {
  for (size_t c = 0; c < count_; ++c) changes_[c].refused = false;
  for (size_t k = 0; k < key_count_; ++k) keys_[k].placed = false;
  for (size_t s = 0; s < section_count_; ++s) {
    sections_[s].tidied = true;
    sections_[s].met = false;
  }
}

Outcome KeyBatch::walk(FileLines& lines, ByteSink& sink) {
  sink_ = &sink;
  where_ = Where::outside;
  too_long_ = false;
  for (;;) {
    if (where_ == Where::outside) {
      const Run run = lines.take_plain_run(&KeyBatch::is_target, this);
      sink.put_run(run.bytes, run.size);
    }
    const NextLine next = lines.next();
    if (next == NextLine::error) return Outcome::failed;
    if (next == NextLine::end) break;
    take(lines.text());
    if (too_long_) return Outcome::one_at_a_time;
    if (lines.text().failed()) return Outcome::failed;
  }
  finish();
  return too_long_ ? Outcome::one_at_a_time : Outcome::done;
}

void KeyBatch::take(LineText& line) {
  const size_t end = trimmed_size(line);
  if (where_ == Where::outside) {
    const uint32_t entered = find_section(line);
    put_line(line, end, *sink_);
    if (entered != kNone) enter(entered);
    return;
  }
  if (is_header(line)) {
    // The header ends the section; a call for the section it opens meets it
    // from outside, unless it opens the same one.
    if (where_ == Where::first) put_missing_keys(current_);
    sink_->put('\n');
    put_line(line, end, *sink_);
    const uint32_t left = current_;
    where_ = Where::outside;
    const uint32_t entered = find_section(line);
    if (entered != kNone && entered != left) enter(entered);
    return;
  }
  if (end == 0) return;
  if (where_ == Where::first) {
    const uint32_t key = find_key(current_, line, end);
    if (key != kNone && !keys_[key].placed) {
      put_key(key, &line, end);
      return;
    }
  }
  put_line(line, end, *sink_);
}

void KeyBatch::enter(uint32_t section) {
  where_ = sections_[section].met ? Where::later : Where::first;
  sections_[section].met = true;
  current_ = section;
}

void KeyBatch::put_missing_keys(uint32_t section) {
  for (uint32_t k = sections_[section].first_key; k != kNone; k = keys_[k].next_of_section) {
    if (!keys_[k].placed) put_key(k, nullptr, 0);
  }
}

void KeyBatch::finish() {
  if (where_ == Where::first) put_missing_keys(current_);
  for (size_t s = 0; s < section_count_; ++s) {
    const Section& section = sections_[s];
    if (!section.tidied || section.met) continue;
    const Request& first = changes_[section.first_change].request;
    sink_->put('\n');
    sink_->put(first.header.c_str(), first.header.size());
    sink_->put('\n');
    put_missing_keys(static_cast<uint32_t>(s));
  }
}

// Whether the line that `change` writes would lose trailing white space to
// a later call: when its value, written unquoted, is empty or ends in white
// space, and some change after it goes through and so rewrites the file.
bool KeyBatch::trimmed_later(uint32_t change) const {
  const Request& request = changes_[change].request;
  if (last_success_ == kNone || last_success_ <= change || request.quote[0] != '\0') return false;
  const size_t size = strlen(request.new_value);
  return size == 0 || is_space(static_cast<unsigned char>(request.new_value[size - 1]));
}

// The key's line after each of its changes in turn: the file's own line when
// `line` is given, else the line the first change adds. Between changes the
// line lives in memory, trimmed as the next call would read it; the last
// change's line is trimmed only if a change after it rewrites the file.
void KeyBatch::put_key(uint32_t key, LineText* line, size_t end) {
  keys_[key].placed = true;
  uint32_t change = keys_[key].first_change;
  if (changes_[change].next_of_key == kNone && !trimmed_later(change)) {
    // One change, written as it comes, whatever the length of the line.
    if (line == nullptr) {
      put_key_line(changes_[change].request, *sink_);
    } else if (!put_replacement(changes_[change].request, *line, end, *sink_)) {
      changes_[change].refused = true;
      put_line(*line, end, *sink_);
    }
    return;
  }
  LineText held[2] = {LineText(-1, nullptr), LineText(-1, nullptr)};
  int turn = 0;
  uint32_t last_done = kNone;
  for (; change != kNone; change = changes_[change].next_of_key) {
    ByteSink next(ByteSink::kMemoryOnly, memory_ + turn * kLineMemory, kLineMemory);
    if (line == nullptr) {
      put_key_line(changes_[change].request, next);
    } else if (!put_replacement(changes_[change].request, *line, end, next)) {
      changes_[change].refused = true;
      continue;
    }
    if (next.failed()) {
      too_long_ = true;
      return;
    }
    held[turn].set_resident(next.bytes(), next.size() - 1);  // less its newline
    line = &held[turn];
    end = trimmed_size(*line);
    last_done = change;
    turn ^= 1;
  }
  // Every change refused leaves the file's line, trimmed by whichever change
  // rewrites the file.
  const bool raw = last_done != kNone && !trimmed_later(last_done);
  put_line(*line, raw ? line->size() : end, *sink_);
}

}  // namespace inifile_detail
