/*
 * inifile: read INI-style configuration files entry by entry, and change one
 * key or section of such a file.
 *
 * The library depends on the C library alone, keeps no global state and
 * writes no messages: every operation reports through its int result, 0 for
 * success and -1 for failure, and a -1 leaves errno saying why (each section
 * lists the codes). Build with
 * `pkg-config --cflags --libs inifile` or, from CMake, find_package(inifile)
 * and link inifile::inifile.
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
 * - ini_open() or ini_open_path() creates a handle (each stores NULL
 *   through out_handle first, and leaves it NULL on failure).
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
 *     ini_get_string() with key_name NULL stops on the header and stores NULL.
 *
 * - ini_close() releases the handle and everything it owns; NULL is fine.
 *
 * `key` and `value` point into `line` and hold until the next operation that
 * reads (ini_next_entry, ini_find, the getters) or ini_close. `section` is a
 * copy owned by the handle: it is replaced at every header, freed and set to
 * NULL at end of file, and kept by ini_rewind and a lookup's own rewind.
 * On a handle of ini_open, after each entry `stream` stands just after that
 * entry's physical line:
 * the reader keeps no bytes of its own, so the caller may ftell, fread,
 * fseek or ungetc on it between calls, and set its buffer with setvbuf
 * before the first. ini_open gives the stream a 64 KiB buffer that the
 * handle owns (a scan then reads the file in large pieces); a buffer the
 * caller sets that way replaces it, and must outlive the handle.
 *
 * A lookup parses only the lines that may be the header it looks for (they
 * start with '[' and the name) until it has found it, and every line after
 * it; the others are passed over without being parsed. Where it stops, and
 * what the handle holds then, are the same as if it had read entry after
 * entry.
 *
 * States (`state`): INI_STATE_OPEN on a live handle, with the kind of the
 * current entry in the low four bits (INI_ENTRY_NONE after ini_open,
 * ini_rewind and a failed read). INI_STATE_EOF is added when ini_next_entry
 * meets the end of the file or a read error; it then refuses to read until
 * ini_rewind or a lookup resets `state` to exactly INI_STATE_OPEN. A lookup
 * ends on its match (0), on the first header after the section (-1, kind
 * INI_ENTRY_SECTION) or at end of file (-1, INI_STATE_EOF set). When no
 * memory is left to copy a header's name, ini_next_entry returns -1 with kind
 * INI_ENTRY_NONE and `section` NULL, and the next call goes on with the
 * following line.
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
 * - Otherwise the first unquoted '=' splits key and value, so a value may
 *   hold '=' ("Opt = k=v=w" is the key "Opt" with the value "k=v=w"), as the
 *   driver managers read it too; the key keeps its leading blanks and loses
 *   its trailing ones; an empty key yields no entry.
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
 * its newline reads whole, and that newline goes with it. ini_entry_cut()
 * gives 1 for an entry read from a line that was cut, so that a caller can
 * refuse to act on a value it knows to be incomplete, and 0 otherwise; the
 * mark is cleared at the next read and by ini_rewind and a lookup's own
 * rewind. `state` never shows it: its bits 4-13 are always zero, so
 * `state == (INI_STATE_OPEN | INI_ENTRY_KEYVALUE)` holds for every key = value
 * entry. (ini_entry_cut gives -1 and EINVAL for a handle that is NULL or not
 * open.)
 *
 * Handles of ini_open_path. ini_open_path() opens the file on a descriptor
 * of the handle's own and reads it with read(2) into a 64 KiB buffer that
 * the handle owns; lines are parsed where they lie in that buffer. Every
 * call above works on such a handle as on one of ini_open, with the same
 * entries, states, lookups and errno codes, except where this says:
 *
 * - `stream` is NULL: there is no stream to ftell, seek or set a buffer on,
 *   and the handle reads ahead of the entry it reports. ini_tell() gives
 *   the offset just after the current entry's line, as ftell gives it on a
 *   stream handle, but for a cut line whose tail runs past what the handle
 *   has read so far: the offset then stands inside that tail, which the
 *   next read drops.
 * - `line` is not one fixed buffer: after each read it points at the
 *   current line inside the handle's buffer, so take `line` anew after every
 *   call that reads, never keep it across one. `key` and `value` still lie
 *   within [line, line + INI_LINE_SIZE) and hold, as on any handle, until
 *   the next call that reads. After ini_open_path `line` points at
 *   INI_LINE_SIZE zero bytes.
 * - Only a regular file is opened. A directory gives -1 with EISDIR at once
 *   (ini_open accepts one and fails at the first read), and a FIFO, a
 *   device or a socket gives -1 with EINVAL without waiting for a writer,
 *   where ini_open waits in open(2) until a FIFO has one. The open is
 *   O_NONBLOCK for that reason (reads of a regular file ignore it); the
 *   descriptor is O_CLOEXEC. Links are followed, as by ini_open.
 *
 * ini_tell() works on both kinds of handle (on a stream handle it is
 * ftell); -1 with EINVAL for a handle that is NULL or not open.
 *
 * Use ini_open_path for files; ini_open stays for a caller that needs the
 * stream (standard input, or ftell between entries).
 *
 * Errors. Every -1 of the reader leaves errno saying why; after a 0 errno
 * means nothing:
 *
 * - EINVAL: refused as above, or ini_next_entry called on a handle already
 *   at the end (call ini_rewind first). Nothing was changed.
 * - 0: ini_next_entry met the end of the file: no error, only no more
 *   entries. So `while (ini_next_entry(h) == 0) ...` is followed by a test of
 *   errno to tell a whole file from one whose read failed.
 * - ENOENT: a lookup found no match: no section of that name, no such key
 *   in it before the next header, or the end of the file first.
 * - ENOMEM: no memory for the handle (ini_open, ini_open_path) or for a
 *   header's name.
 * - Any other code comes from the system call that failed: open(2) for
 *   ini_open and ini_open_path (ENOENT, EACCES, ...), read(2) for
 *   ini_next_entry and the lookups (EIO; EISDIR for a directory, which
 *   ini_open accepts on Linux; ini_open_path refuses it, above).
 *   The handle is then in the end state, as after the end of the file.
 *
 * One handle is not safe for concurrent use; separate handles are.
 */

/* One reused line buffer per handle: 2047 bytes of text and its NUL. */
#define INI_LINE_SIZE 2048

#define INI_STATE_OPEN 0x8000u
#define INI_STATE_EOF 0x4000u
/* Never set: kept for source compatibility. A cut line is told by ini_entry_cut(). */
#define INI_STATE_CUT 0x2000u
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

/* Opens `path` for reading into a new handle stored through out_handle (NULL on failure). */
int ini_open(IniFile **out_handle, const char *path);
/* As ini_open, but the handle reads the file on a descriptor and a buffer of its own
 * (`stream` NULL) and hands out `line` in place; see "Handles of ini_open_path". */
int ini_open_path(IniFile **out_handle, const char *path);
/* 1 when the current entry's physical line was longer than INI_LINE_SIZE - 1 bytes, else 0. */
int ini_entry_cut(const IniFile *handle);
/* How many bytes of the file the handle has taken: the offset after the current entry's line. */
long ini_tell(const IniFile *handle);
/* Closes the file and frees the handle and all it owns; always 0, NULL is fine. */
int ini_close(IniFile *handle);
/* Goes back to the first line, with no current entry; `section`, `key`, `value` stay. */
int ini_rewind(IniFile *handle);
/* Reads the next entry into the handle's fields; -1 at the end of the file (errno 0). */
int ini_next_entry(IniFile *handle);
/* From the first line, stops on section_name's header (key_name NULL) or its key_name entry. */
int ini_find(IniFile *handle, const char *section_name, const char *key_name);
/* ini_find, then stores the entry's value (a view into `line`) through out_value. */
int ini_get_string(IniFile *handle, const char *section_name, const char *key_name,
                   const char **out_value);
/* ini_find, then stores the number the value's leading part gives through out_value. */
int ini_get_int(IniFile *handle, const char *section_name, const char *key_name,
                int32_t *out_value);
/* ini_get_int, then stores the low 16 bits of the number through out_value. */
int ini_get_short(IniFile *handle, const char *section_name, const char *key_name,
                  int16_t *out_value);

/* ---- Writer ------------------------------------------------------------- */

/*
 * ini_write_key() changes one thing in the file at `path` and carries every
 * other line over: it sets a key, deletes a key, or removes a section.
 * Returns 0 when the change is in place, -1 otherwise.
 *
 * Modes, by the two arguments that may be NULL (section_name and path may
 * not be):
 *
 * - key_name and new_value given: set. The first line of key_name in the
 *   first section named section_name is replaced, keeping the spacing around
 *   its '=' and its comment. Without such a line, "key = value" is added at
 *   the end of that section, or a new section is added at the end of the file.
 *   new_value is written byte for byte; when it holds a ';' it is enclosed
 *   in double quotes, or in apostrophes when it holds a double quote, on
 *   every line the writer writes. Nothing inside it is escaped.
 * - key_name given, new_value NULL: delete that first key line.
 * - both NULL: remove every section of that name, header and lines, except one
 *   that follows another directly.
 * - new_value without key_name: there is nothing to set, so this is taken as
 *   a delete of a key that no line matches: nothing is set or removed, and the
 *   file is only tidied as below (or, when it cannot be read, the header
 *   alone is appended, as in delete mode).
 *
 * Refusals. What the writer writes must read back as the caller meant it, and
 * no argument may start lines of its own, so these give -1 with errno EINVAL
 * and leave the file untouched (only the comment case below shows while the
 * file is read, so a temporary file may have come and gone beside it):
 *
 * - a section_name holding a newline or a carriage return (iODBC ends a line
 *   at a lone CR), a ']' (the driver managers end the name at its first ']',
 *   this reader at its last) or a ';' (which turns the header into a
 *   comment); in every mode, since the header may be written in every mode;
 * - in set mode, a key_name that is empty, holds a newline, a carriage
 *   return, '=', ';', '"' or '\'', starts with '[', or has white space at
 *   either end: the reader could never find such a key again (a quote hides
 *   the '=' after it, and the key would be trimmed, read as a header or cut
 *   at the comment). In delete mode the key is only compared, never written,
 *   and is not checked;
 * - in set mode, a new_value holding a newline or a carriage return, or a ';'
 *   together with both quote characters, which no quoting can bring back;
 * - in set mode, a new_value that leaves a quoted run open (a quote character
 *   with no second one after it, as in "it's"), when the line it replaces has
 *   a comment: the run would take the comment into the value. Without a
 *   comment after it such a value reads back as written;
 * - a NULL section_name or path, or a section_name longer than the limit below.
 *
 * Read-back. After a set that returned 0, ini_get_string() of the same section
 * and key gives new_value byte for byte when it holds a ';', and otherwise
 * when it has no white space at either end and its first and last bytes are
 * not the same quote character. The reader's syntax gives the other two
 * cases: white space at either end is dropped, and then one pair of the same
 * quote character around what is left ("'x'" reads back as "x", a lone "'"
 * as ""). The line must also fit the reader's INI_LINE_SIZE - 1 bytes.
 * unixODBC and iODBC give a value that reads back exactly back as written
 * too, unless it was quoted for its ';' (they keep the quotes), an old
 * comment follows it on its line (unixODBC keeps that as part of the value)
 * or its line is longer than unixODBC's limit of about 1000 bytes.
 *
 * Names compare with ASCII case ignored. A line is a header where the reader
 * takes it for one: its first byte is '[' and its last that is not white
 * space, before its first unquoted ';' and within the INI_LINE_SIZE - 1 bytes
 * the reader reads of a line, is ']'. So "[Name] ; note" is the header of
 * "Name", as the reader and the driver managers have it, and ends the section
 * before it; "[a;b]", "[Name] x" and " [Name]" are no headers. A target
 * header is such a line whose name is section_name. A key line starts at its
 * first byte, and its key is what stands before its first '=', less trailing
 * white space. Every line that is kept loses its trailing white space (CR LF
 * becomes LF), blank lines inside a target section go, and one empty line is
 * written before the header that ends a target section.
 *
 * What stands at `path`. Only a regular file is read or changed, and only
 * a missing name is created. The last component is never followed: a
 * symbolic link there, dangling or not, gives -1 with errno ELOOP, and
 * neither the link nor what it names is changed. A directory gives -1 with
 * EISDIR; a FIFO, a device or a socket gives -1 with EINVAL, as a refused
 * argument does. These refusals come at once: the name is looked at (without
 * following it) before it is opened, so such a file is normally refused
 * unopened, and the open itself
 * is O_NOFOLLOW | O_NONBLOCK and checked again, so a file swapped in between
 * neither blocks the call nor is used. Links in the folders above the last
 * component are followed as usual.
 *
 * A file that cannot be opened for reading (missing, or without read
 * permission) is taken as new: "[section_name]\n", and "key = value\n" in set
 * mode, are appended to it, creating it (O_CREAT | O_EXCL | O_NOFOLLOW) when
 * it is missing. A file that opens but fails the access(2) read test with the
 * real user and group gives -1.
 *
 * Replacement. The new content is written to a temporary file created fresh
 * (O_CREAT | O_EXCL | O_NOFOLLOW) under a random name beginning with a dot in
 * the same folder as `path`, never through a link and never in /tmp. It gets
 * the old file's permission bits, and its owner and group where the process
 * may set them; it is written, flushed and fsync'd, then renamed over `path`,
 * and the folder is fsync'd. Whatever fails, `path` holds the old content or
 * the new, never a mix and never nothing, and the temporary file is removed;
 * only a process killed in mid-call leaves its temporary file behind. The
 * next call on the same file removes such leftovers while it holds the
 * file's lock (every live call on the file holds that lock while its own
 * temporary file exists): regular files of one link named exactly
 * "." name "." sixteen lower-case hex digits ".tmp", through the folder's
 * descriptor, never following a link. Nothing else is touched: not another
 * file's temporary files, whose calls hold other locks, and nothing at all
 * for a name of 160 bytes or more, whose temporary names carry only its
 * first 160 bytes and so could be a longer name's. -1 after the rename only
 * means the folder could not be synced: the new content is in place.
 *
 * Locking. Each call holds flock(2) on the file from before its first read
 * until after the rename, and then checks that `path` still names the file it
 * locked (else it starts again on the newer file), so concurrent calls on one
 * file, in one or many processes, take turns and none loses another's change.
 * Calls on different files do not wait for each other; the kernel drops the
 * lock of a process that dies. The same lock guards the append to a file that
 * cannot be read.
 *
 * Writers that take no lock. The driver managers rewrite their files in
 * place (open with O_TRUNC, write, close) and take no lock, so the call
 * makes sure that what it puts in place was built from the file as it stands:
 *
 * - It notes the file's device, inode, size and change time (st_ctim, to the
 *   nanosecond) before its first read, and looks again just before the
 *   rename, after the new file is durable: any difference, or a name that no
 *   longer stands for a file, and the new file is dropped, the file read
 *   again and the change made again. A file absent at the look must still
 *   be absent: only then is it created, with O_EXCL.
 * - A file system may keep change times coarser than the writes (a kernel
 *   that stamps them from a clock of a few milliseconds, HFS+ in seconds,
 *   FAT in two), so a rewrite of the same size can keep the change time.
 *   When the change time was less than two seconds old at the read, the
 *   call reads the file again before the rename and compares it with what it
 *   read (a 64-bit digest of the bytes and their count).
 * - Where the kernel gives one (Linux on a local file system, to the file's
 *   owner or a process with CAP_LEASE, so to root), the call holds a read
 *   lease on the file from before its read to after the rename. While
 *   someone has the file open for writing, halfway through a rewrite, no
 *   lease is given and the call waits for them (the pauses below) rather
 *   than read half a file; when the file is still open for writing after
 *   the last pass, the call gives up (EBUSY, below). An open for writing during the
 *   pass breaks the lease and makes the call read again; such an open waits
 *   inside the kernel until the call lets go, a few milliseconds at most.
 *   The commit swaps the two files (RENAME_EXCHANGE) rather than dropping
 *   the old one, so that a writer who opened the old file in that very
 *   moment gets it back at the name, and the call reads it again. The lease
 *   is set up so that its break sends the process no signal.
 *
 * Without a lease, nothing can close the moment between the last look and
 * the rename: a writer that opens and writes the file within it, without
 * taking the lock, writes into the file the rename has just replaced. The
 * look is therefore the last thing before the rename. With a lease, what is
 * left is a writer that holds the file open for writing through every pass:
 * the call then gives up with EBUSY rather than build on half a file. Either
 * way, a writer that read the file before the rename and writes it back
 * after it replaces this call's change with its own older copy; only
 * reading the file back tells a caller that.
 *
 * A call makes at most INI_CHANGED_FILE_PASSES passes over a file that keeps
 * changing so, with the pauses given there between them, and then gives -1
 * with errno EBUSY, leaving the file as the other writer left it.
 *
 * A call waits for the lock INI_LOCK_WAIT_SECONDS at most, in all, however
 * often the file is replaced meanwhile. Anyone who may read the file can hold
 * a shared lock on it, so the wait must end: when the lock is not had by
 * then, the call gives -1 with errno EWOULDBLOCK and has changed nothing (a
 * file it had just created to append to is taken away again). A caller with
 * several changes for one file is best off stopping there, since each further
 * call would wait as long again.
 *
 * Every other -1 leaves in errno what the failing system call gave: ENOSPC
 * or EDQUOT when the file system is full, EACCES when the folder takes no
 * new file or the file may not be read, EROFS, EIO and so on. A file that
 * other calls replace again and again, faster than this one can follow it,
 * or that others rewrite at every pass (above), gives EBUSY; one that
 * shrinks under a long line being copied gives EIO.
 *
 * Errors, in short: every -1 sets errno, and the file is as it was (but
 * for the last line of this list).
 *
 * - EINVAL: a refused argument, or a FIFO, device or socket at `path`;
 * - ELOOP: a symbolic link at `path`; EISDIR: a directory there;
 * - EWOULDBLOCK: the lock was not had within INI_LOCK_WAIT_SECONDS;
 * - EBUSY: the file was replaced or rewritten by others faster than the call
 *   could follow, INI_CHANGED_FILE_PASSES times for rewrites;
 * - anything else: the failing system call's own (ENOSPC, EACCES, EIO, ...);
 *   after the rename, it means only that the folder could not be synced.
 *
 * Limits. section_name holds at most INI_HEADER_SIZE - 3 bytes; a longer one
 * is refused as above. Lines have no length limit:
 * a line of any length is one line, carried over whole or, when it is the key
 * line, replaced whole, and no part of it is ever read as a line of its own.
 * Memory use is fixed, whatever the size of the file.
 */

/* Kept for source compatibility only: no call uses this file any more. */
#define INI_TEMP_PATH "/tmp/.kwrcfg.ini"
/* One line of the file as the old writer read it, 255 bytes and a NUL; lines
 * are no longer cut at this size. */
#define INI_WRITE_LINE_SIZE 256
/* "[" section_name "]" and a NUL: section_name holds at most 97 bytes. */
#define INI_HEADER_SIZE 100
/* How long a call waits for the file's lock, in seconds: long enough for any
 * honest call on the file to finish, and shorter than the installer gives
 * its import tool (60 s), so that a held lock ends the tool, not the run.
 * The library keeps the value it was built with (CMake cache variable
 * INIFILE_LOCK_WAIT_SECONDS); defining this in a program that uses the
 * library only changes what the program reads here. */
#ifndef INI_LOCK_WAIT_SECONDS
#define INI_LOCK_WAIT_SECONDS 30
#endif

/* How many passes a call makes over a file that changes in place under it
 * (someone rewrote it without taking the lock, as the driver managers do)
 * before it gives up with EBUSY. A driver manager's installer call rewrites
 * a file once or a few times in a row, which these passes, with pauses of 1,
 * 2, 4 ... 64 ms between them (127 ms in all), outlast; a writer that never
 * stops costs the call eight passes over the file, not more. */
#define INI_CHANGED_FILE_PASSES 8

/* Sets, deletes or removes as above by replacing the file: 0, or -1 and errno. */
int ini_write_key(const char *section_name, const char *key_name, const char *new_value,
                  const char *path);

/*
 * ini_write_keys() makes many changes to one file, in order, and leaves the
 * file and every change's result as the calls of ini_write_key() one after
 * another would leave them, with the same rules, refusals, lock and bound;
 * but the whole batch, whatever it mixes (keys set, keys deleted, sections
 * removed, in any order), is made in one pass of the writer and one
 * replacement of the file: one new file, synced and renamed over `path`
 * after the same look for a writer that takes no lock as one call makes.
 * A crash leaves the old content or the new, never a part of the batch.
 *
 * Within the pass, under the file's lock, each run of set-mode changes in a
 * row is made in one walk over the content, and each delete or removal in
 * one walk of its own; each walk reads what the one before it wrote into a
 * scratch copy beside the file (created as the temporary file is, under the
 * same kind of name, mode 0600, removed before the rename, and removed as a
 * leftover by the next call when a killed call left it). So the cost grows
 * with the file times the number of such segments, plus the number of
 * changes, and a batch of sets alone is one walk; the file system needs room
 * for up to three copies of the file at once.
 *
 * Each change gets `result` (0 or -1) and `error` (0, or the errno its call
 * would have set). A change refused for its arguments, or on the line it
 * meets, is skipped alone, as its call would be; when every change is
 * refused the file is not replaced. A lock not had within
 * INI_LOCK_WAIT_SECONDS ends the batch: every change not yet made gets -1
 * and EWOULDBLOCK (EINVAL for arguments that are refused). So does a file
 * that others keep changing, with EBUSY. A pass that is made again over a
 * changed file starts afresh from its bytes.
 *
 * A failure of the file system (ENOSPC, EIO, ...), or a link, a folder or a
 * FIFO at `path`, gives every change that passed the argument checks -1 and
 * that errno, and the file is as it was: the batch is all or nothing, even
 * where some of the calls one at a time would have gone through. After the
 * rename, -1 only means the folder could not be synced: the changes are in
 * place.
 *
 * Two cases take more than one step. A file that cannot be read (missing,
 * or without read permission) takes its first change alone, appended as its
 * call would append it, and the rest in one replacement of what that made
 * (one change at a time while it still cannot be read). A key line changed
 * more than once that grows past what the batch holds in memory (64 KiB)
 * sends the batch back to one pass per run of sets and one call per other
 * change, as the calls would make them.
 *
 * Memory grows with the number of changes (a few hundred bytes each), never
 * with the size of the file. Returns 0 when every change gave 0; otherwise
 * -1 with errno as the first change that failed set it. A NULL `changes`
 * with a count above 0 gives -1 and EINVAL.
 */
typedef struct IniKeyChange {
  const char *section_name;
  const char *key_name;
  const char *new_value;
  int result; /* set by the call: 0 or -1 */
  int error;  /* set by the call: errno of a -1, else 0 */
} IniKeyChange;

/* Makes the changes in order, as ini_write_key would, in one replacement of the file. */
int ini_write_keys(IniKeyChange *changes, size_t count, const char *path);

#ifdef __cplusplus
}
#endif

#endif /* INIFILE_INIFILE_H */
