// The outcome of a management operation: its value, or the Error that took its place.
#ifndef TYVO_BTMGMT_RESULT_H_
#define TYVO_BTMGMT_RESULT_H_

#include "btmgmt/error.h"
#include "common/value_or_error.h"

namespace tyvo::btmgmt {

template <class T>
using Result = ValueOrError<T, Error>;
using tyvo::Done;

}  // namespace tyvo::btmgmt

#endif  // TYVO_BTMGMT_RESULT_H_
