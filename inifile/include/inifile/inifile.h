/*
 * inifile: read INI-style configuration files entry by entry, and change one
 * key or section of such a file.
 *
 * (The reader's and the writer's documentation follows in their sections.)
 */
#ifndef INIFILE_INIFILE_H
#define INIFILE_INIFILE_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Reader ------------------------------------------------------------- */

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
