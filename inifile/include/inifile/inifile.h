/*
 * inifile: read INI-style configuration files entry by entry, and change one
 * key or section of such a file.
 *
 * The library depends on the C library alone, keeps no global state and
 * writes no messages: every operation reports through its int result, 0 for
 * success and -1 for failure. Build with `pkg-config --cflags --libs inifile`
 * or, from CMake, find_package(inifile) and link inifile::inifile.
 *
 * The reader's and the writer's documentation follows in their sections.
 */
#ifndef INIFILE_INIFILE_H
#define INIFILE_INIFILE_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Reader ------------------------------------------------------------- */

/*
 * A forward-only reader. A handle holds one open file and one line buffer;
 * it hands out the file's entries one at a time and answers lookups of one
 * key in one section. It keeps no index: every lookup rescans from the first
 * line.
 *
 * Calling sequence:
 *
 * - ini_open() creates a handle (it stores NULL through out_handle first,
 *   and leaves it NULL on failure).
 *
 * - Then any sequence of:
 *
 *   - ini_next_entry(), which reads the next entry and reports it through the
 *     handle's fields: the kind in `state & INI_KIND_MASK`, the header read
 *     last in `section`, and `key` and `value` (NULL where the kind has none);
 *
 *   - ini_rewind(), which goes back to the first line;
 *
 *   - ini_find(), which rewinds and stops on the header of the first section
 *     of that name (key_name NULL) or on that section's first matching
 *     key = value entry, so the next ini_next_entry() returns what follows;
 *
 *   - ini_get_string(), ini_get_int() and ini_get_short(), which run
 *     ini_find() and store the value, or the number its leading part gives,
 *     through out_value; they store nothing when they return -1.
 *
 * - ini_close() releases the handle and everything it owns; NULL is fine.
 *
 * `key` and `value` point into `line` and hold until the next operation that
 * reads (ini_next_entry, ini_find, the getters) or ini_close. `section` is a
 * copy owned by the handle: it is replaced at every header, freed and set to
 * NULL at end of file, and kept by ini_rewind and a lookup's own rewind.
 *
 * States (`state`): INI_STATE_OPEN on a live handle, with the kind of the
 * current entry in the low four bits (INI_ENTRY_NONE after ini_open,
 * ini_rewind and a failed read). INI_STATE_EOF is added when ini_next_entry
 * meets the end of the file or a read error; it then refuses to read until
 * ini_rewind or a lookup resets `state` to exactly INI_STATE_OPEN. A lookup
 * ends on its match (0), on the first header after the section (-1, kind
 * INI_ENTRY_SECTION) or at end of file (-1, INI_STATE_EOF set).
 *
 * Refusals: -1, changing nothing, for a NULL handle or one without
 * INI_STATE_OPEN, a NULL section_name, out_handle, path or out_value, and a
 * NULL key_name given to ini_get_int or ini_get_short.
 *
 * Syntax, on bytes, with no character-set handling:
 *
 * - White space is the C locale's isspace set: space and 0x09-0x0D. Trailing
 *   white space is dropped from every line. A NUL ends a line's text.
 * - A line that is empty, blank, or begins with ';' yields no entry.
 * - '"' or '\'' opens a quoted run up to the same character or the end of
 *   the line; inside it '=' and ';' are plain text.
 * - The first unquoted ';' starts a comment running to the end of the line.
 * - "[name]" with '[' as first byte and ']' as last is a header; the name is
 *   kept as written, blanks and quotes included.
 * - Otherwise the last unquoted '=' splits key and value; the key keeps its
 *   leading blanks and loses its trailing ones; an empty key yields no entry.
 * - A line with no such '=' is a bare value (INI_ENTRY_BAREVALUE).
 * - A value loses its leading blanks and one pair of the same quote around it.
 * - Section and key names compare as whole strings, ASCII case ignored.
 * - Integers: optional sign, then decimal or 0x hexadecimal digits up to the
 *   first other byte; no digits give 0; overflow wraps modulo 2^32.
 *   ini_get_short keeps the low 16 bits.
 *
 * Limits: a line is read INI_LINE_SIZE - 1 bytes at most. When a physical
 * line is longer, its first INI_LINE_SIZE - 1 bytes are parsed as the line
 * and the rest is dropped up to and including its newline; the next entry
 * comes from the next physical line, so the tail of a long value can never
 * pose as a key or a header. A line of exactly INI_LINE_SIZE - 1 bytes before
 * its newline reads whole, and that newline goes with it.
 *
 * One handle is not safe for concurrent use; separate handles are.
 */

/* One reused line buffer per handle: 2047 bytes of text and its NUL. */
#define INI_LINE_SIZE 2048

#define INI_STATE_OPEN 0x8000u
#define INI_STATE_EOF 0x4000u
#define INI_KIND_MASK 0x000Fu

#define INI_ENTRY_NONE 0
#define INI_ENTRY_SECTION 1
#define INI_ENTRY_KEYVALUE 2
#define INI_ENTRY_BAREVALUE 3

typedef struct IniFile {
  FILE *stream;
  char *path;
  char *line;
  char *section;
  char *key;
  char *value;
  uint16_t state;
} IniFile;

int ini_open(IniFile **out_handle, const char *path);
int ini_close(IniFile *handle);
int ini_rewind(IniFile *handle);
int ini_next_entry(IniFile *handle);
int ini_find(IniFile *handle, const char *section_name, const char *key_name);
int ini_get_string(IniFile *handle, const char *section_name, const char *key_name,
                   const char **out_value);
int ini_get_int(IniFile *handle, const char *section_name, const char *key_name,
                int32_t *out_value);
int ini_get_short(IniFile *handle, const char *section_name, const char *key_name,
                  int16_t *out_value);

/* ---- Writer ------------------------------------------------------------- */

#define INI_TEMP_PATH "/tmp/.kwrcfg.ini"
#define INI_WRITE_LINE_SIZE 256
#define INI_HEADER_SIZE 100

int ini_write_key(const char *section_name, const char *key_name, const char *new_value,
                  const char *path);

#ifdef __cplusplus
}
#endif

#endif /* INIFILE_INIFILE_H */
