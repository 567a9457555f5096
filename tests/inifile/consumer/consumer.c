/*
 * A C99 user of the installed library: it writes a small file, looks values
 * up and walks the entries, and exits 0 only when every answer is right.
 */
#include <inifile/inifile.h>

#include <stdio.h>
#include <string.h>

/* Counts failed checks rather than stopping at the first, so one run reports every wrong answer;
   main turns it into the exit status. */
static int failures = 0;

static void check(int condition, const char *what) {
  if (!condition) {
    fprintf(stderr, "consumer: %s\n", what);
    ++failures;
  }
}

static int write_sample(const char *path) {
  FILE *file = fopen(path, "w");
  if (file == NULL) return -1;
  fputs(
      "; written by the C consumer\n"
      "[Local Zephrane]\n"
      "Driver = \"/Library/ODBC/zephrane.so\"\n"
      "Port = 0x1F90\n"
      "Retries = 65539 ; wraps to 3\n",
      file);
  return fclose(file);
}

int main(int argc, char **argv) {
  IniFile *ini = NULL;
  const char *driver = NULL;
  int32_t port = 0;
  int16_t retries = 0;
  int headers = 0, pairs = 0;

  /* Status 2 means the sample could not be written or opened, as opposed to 1 for a wrong answer. */
  if (argc != 2 || write_sample(argv[1]) != 0) return 2;
  if (ini_open(&ini, argv[1]) != 0) return 2;

  /* The lower-case names must still match "[Local Zephrane]" and "Driver". */
  check(ini_get_string(ini, "local zephrane", "driver", &driver) == 0, "Driver not found");
  check(driver != NULL && strcmp(driver, "/Library/ODBC/zephrane.so") == 0, "Driver wrong");
  /* The value is read as hexadecimal: 0x1F90 = 4096 + 3840 + 144 = 8080. */
  check(ini_get_int(ini, "Local Zephrane", "Port", &port) == 0 && port == 8080, "Port wrong");
  check(ini_get_short(ini, "Local Zephrane", "Retries", &retries) == 0 && retries == 3,
        "Retries wrong");

  /* The lookups above moved the handle, so the walk must start again to count every entry. */
  check(ini_rewind(ini) == 0 && ini->state == INI_STATE_OPEN, "rewind");
  while (ini_next_entry(ini) == 0) {
    switch (ini->state & INI_KIND_MASK) {
      case INI_ENTRY_SECTION: ++headers; break;
      case INI_ENTRY_KEYVALUE: ++pairs; break;
      default: check(0, "unexpected entry kind");
    }
  }
  check(headers == 1 && pairs == 3, "entry counts");
  /* At the end no entry kind may remain in the state, hence the comparison of the whole value. */
  check(ini->state == (INI_STATE_OPEN | INI_STATE_EOF) && ini->section == NULL, "end state");
  check(ini_close(ini) == 0, "close");

  if (failures == 0) puts("consumer: ok");
  return failures == 0 ? 0 : 1;
}
