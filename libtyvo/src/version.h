// The driver version text reported in every endpoint info record.
#ifndef TYVO_VERSION_H_
#define TYVO_VERSION_H_

#include "tyvo.h"

#endif  // TYVO_VERSION_H_
