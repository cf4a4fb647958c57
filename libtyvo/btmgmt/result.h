// The outcome of a management operation: its value, or the Error that took its place.
#pragma once

#include "libtyvo/btmgmt/error.h"
#include "libtyvo/common/value_or_error.h"

namespace tyvo::btmgmt {

template <class T>
using Result = ValueOrError<T, Error>;
using tyvo::Done;

}  // namespace tyvo::btmgmt
