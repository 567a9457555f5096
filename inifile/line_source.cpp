// The reader's line source for this build. With glibc, lines are taken
// straight out of the stream's own buffer (line_source_glibc.inc); every
// other C library, and glibc when INIFILE_PLAIN_STDIO is defined (the tests
// build the library so too), reads them with fgets (line_source_stdio.inc).
// Both keep the contract of line_source.h, so the stream stands where the
// caller expects it either way.
#include "line_source.h"

#if defined(__GLIBC__) && !defined(INIFILE_PLAIN_STDIO)
#include "line_source_glibc.inc"
#else
#include "line_source_stdio.inc"
#endif
