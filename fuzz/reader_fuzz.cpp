// Arbitrary bytes, written as a file, through the reader: every entry with
// its invariants, then lookups of names the file itself holds, checked
// against what the scan saw, then the getters.
#include <inifile/inifile.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

bool same_name(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

const std::string& input_path() {
  static const std::string path = [] {
    const char* chosen = std::getenv("INIFILE_FUZZ_FILE");
    return std::string(chosen != nullptr ? chosen : "reader-fuzz-input.ini");
  }();
  return path;
}

void write_input(const uint8_t* data, size_t size) {
  const int fd = open(input_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  require(fd >= 0);
  for (size_t done = 0; done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    require(n > 0);
    done += static_cast<size_t>(n);
  }
  close(fd);
}

// The first '=' outside quotes splits a line, so a key holds none, and no
// ';' outside quotes either, since that starts the comment.
void require_plain_key(const char* key) {
  char open = '\0';
  for (; *key != '\0'; ++key) {
    if (open != '\0') {
      if (*key == open) open = '\0';
    } else if (*key == '"' || *key == '\'') {
      open = *key;
    } else {
      require(*key != '=' && *key != ';');
    }
  }
}

// A view must lie in the line buffer and end at a NUL inside it.
void require_view(const IniFile* ini, const char* view) {
  require(view >= ini->line && view < ini->line + INI_LINE_SIZE);
  require(memchr(view, '\0', static_cast<size_t>(ini->line + INI_LINE_SIZE - view)) != nullptr);
}

void require_entry_shape(const IniFile* ini) {
  // No bit beyond the kind is set; a cut line is told by ini_entry_cut alone.
  require((ini->state & 0xC000) == INI_STATE_OPEN && (ini->state & 0x3FF0) == 0);
  const int cut = ini_entry_cut(ini);
  require(cut == 0 || cut == 1);
  switch (ini->state & INI_KIND_MASK) {
    case INI_ENTRY_SECTION:
      require(ini->section != nullptr && ini->key == nullptr && ini->value == nullptr);
      break;
    case INI_ENTRY_KEYVALUE:
      require_view(ini, ini->key);
      require_view(ini, ini->value);
      require(ini->key[0] != '\0' && ini->key[0] != ';');
      require_plain_key(ini->key);
      break;
    case INI_ENTRY_BAREVALUE:
      require(ini->key == nullptr);
      require_view(ini, ini->value);
      break;
    default: require(false);
  }
}

// What a lookup must give: the first key of that name in the first section
// of that name.
struct Expected {
  std::string section;
  std::string key;
  std::string value;
};

std::vector<Expected> scan_all(IniFile* ini) {
  std::vector<Expected> expected;
  std::vector<std::string> headers;
  bool in_first_of_name = false;
  while (ini_next_entry(ini) == 0) {
    require_entry_shape(ini);
    const int kind = ini->state & INI_KIND_MASK;
    if (kind == INI_ENTRY_SECTION) {
      in_first_of_name = true;
      for (const std::string& h : headers) in_first_of_name &= !same_name(h, ini->section);
      headers.push_back(ini->section);
    } else if (kind == INI_ENTRY_KEYVALUE && in_first_of_name && expected.size() < 6) {
      bool known = false;
      for (const Expected& e : expected)
        known |= same_name(e.section, ini->section) && same_name(e.key, ini->key);
      if (!known) expected.push_back({ini->section, ini->key, ini->value});
    }
  }
  require(ini->state == (INI_STATE_OPEN | INI_STATE_EOF) && ini->section == nullptr);
  require(ini_next_entry(ini) == -1);
  return expected;
}

void check_lookups(IniFile* ini, const std::vector<Expected>& expected) {
  for (const Expected& e : expected) {
    const char* value = nullptr;
    require(ini_get_string(ini, e.section.c_str(), e.key.c_str(), &value) == 0);
    require(value == ini->value && e.value == value);
    require(ini_find(ini, e.section.c_str(), nullptr) == 0);
    require((ini->state & INI_KIND_MASK) == INI_ENTRY_SECTION);
    int32_t number = 0;
    int16_t small = 0;
    require(ini_get_int(ini, e.section.c_str(), e.key.c_str(), &number) == 0);
    require(ini_get_short(ini, e.section.c_str(), e.key.c_str(), &small) == 0);
    require(small == static_cast<int16_t>(number));
  }
}

// One kind of handle through the whole round: the scan, the lookups, a
// lookup that finds nothing, a rewind. Gives what the scan saw.
std::vector<Expected> check_handle(int (*open_handle)(IniFile**, const char*)) {
  IniFile* ini = nullptr;
  require(open_handle(&ini, input_path().c_str()) == 0);
  const std::vector<Expected> expected = scan_all(ini);
  check_lookups(ini, expected);

  // A lookup that finds nothing stores nothing.
  const char* value = nullptr;
  if (ini_get_string(ini, "\x01 unlikely name", "k", &value) != 0) require(value == nullptr);
  require(ini_rewind(ini) == 0 && ini->state == INI_STATE_OPEN);
  if (ini_next_entry(ini) == 0) require_entry_shape(ini);
  ini_close(ini);
  return expected;
}

bool same_lookups(const std::vector<Expected>& a, const std::vector<Expected>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].section != b[i].section || a[i].key != b[i].key || a[i].value != b[i].value)
      return false;
  }
  return true;
}

}  // namespace

// Both kinds of handle, which must see the same entries.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  write_input(data, size);
  const std::vector<Expected> on_stream = check_handle(ini_open);
  const std::vector<Expected> in_place = check_handle(ini_open_path);
  require(same_lookups(on_stream, in_place));
  return 0;
}
