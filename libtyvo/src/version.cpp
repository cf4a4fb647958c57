/*
 * Defines the driver version text as a C-linkage array, so C code can link to it.
 */
#include "libtyvo/src/version.h"

extern "C" const char DRIVER_VERSION[] = "02.01.2001";
