/* A stand-in for a driver manager's installer library, bound over the real
 * one in a sandbox. It registers nothing: it writes down, for each driver
 * installation, the usage count it was handed and the HOME it runs with,
 * then leaves its own count in the caller's room, as a driver manager that
 * counts may. Every other call succeeds and finds nothing. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define LOG_PATH "/var/tmp/recording-odbcinst.log"
/* What it leaves in the count's room: the count handed to it plus this. */
#define COUNT_STEP 10

typedef int BOOL;
typedef unsigned short WORD;
typedef uint32_t DWORD; /* as unixODBC and iODBC build it on this machine */

static void note(const char *what, unsigned long count) {
  FILE *log = fopen(LOG_PATH, "a");
  const char *home = getenv("HOME");
  if (log == NULL) return;
  fprintf(log, "%s count=%lu home=%s\n", what, count, home != NULL ? home : "(none)");
  fclose(log);
}

BOOL SQLSetConfigMode(WORD mode) { return mode <= 2; }

BOOL SQLInstallDriverEx(const char *attributes, const char *path_in, char *path_out,
                        WORD path_out_max, WORD *path_out_length, WORD request,
                        DWORD *usage_count) {
  (void)path_in, (void)request;
  note(attributes, usage_count != NULL ? (unsigned long)*usage_count : 99999);
  if (path_out != NULL && path_out_max > 0) path_out[0] = '\0';
  if (path_out_length != NULL) *path_out_length = 0;
  if (usage_count != NULL) *usage_count += COUNT_STEP;
  return 1;
}

short SQLInstallerError(WORD record, DWORD *code, char *message, WORD message_max,
                        WORD *message_length) {
  (void)record, (void)code, (void)message, (void)message_max, (void)message_length;
  return 100; /* SQL_NO_DATA */
}

BOOL SQLWriteDSNToIni(const char *data_source, const char *driver) {
  (void)data_source, (void)driver;
  return 1;
}

int SQLGetPrivateProfileString(const char *section, const char *key, const char *default_value,
                               char *out, int out_size, const char *file_name) {
  (void)section, (void)key, (void)default_value, (void)file_name;
  if (out != NULL && out_size > 1) out[0] = out[1] = '\0';
  return 0;
}

BOOL SQLWritePrivateProfileString(const char *section, const char *key, const char *value,
                                  const char *file_name) {
  (void)section, (void)key, (void)value, (void)file_name;
  return 1;
}

BOOL SQLRemoveDriver(const char *driver, BOOL remove_data_sources, DWORD *usage_count) {
  (void)driver, (void)remove_data_sources;
  if (usage_count != NULL) *usage_count = 0;
  return 1;
}

BOOL SQLRemoveDSNFromIni(const char *data_source) {
  (void)data_source;
  return 1;
}
