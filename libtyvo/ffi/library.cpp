// The top of the shared library: everything else comes from tyvo_core.
#include "libtyvo/include/tyvo.h"
#include "libtyvo/src/log.h"

extern "C" void init_logger(void) {
  // A second call only sets the same level again.
  tyvo::log::set_max_level(tyvo::log::Level::Error);
}
