// The driver version text reported in every endpoint info record.
#pragma once

#include "libtyvo/include/tyvo.h"
