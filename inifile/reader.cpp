#include "inifile/inifile.h"
