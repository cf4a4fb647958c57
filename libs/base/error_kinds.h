// Every error kind number used with Error(message, kind) in the agent, libs and the programs, in
// one place so that no two modules pick the same number. Each module's kinds stay in the
// module's namespace, so callers keep writing storage::kNotFoundKind or acquisition::kNoSample;
// a module includes this header instead of defining numbers of its own. The check at the end
// refuses to compile when two kinds (or ranges of kinds) overlap.
#pragma once

#include <cstddef>

namespace tyvo {

// dns_check: replacing the results file.
namespace dns_check {
enum ReplaceFileError : int {
  kReplaceOpenFailed = 1,   // the temporary file could not be created
  kReplaceWriteFailed = 2,  // writing, flushing or renaming failed
};
}  // namespace dns_check

// The endpoint library's binding (libtyvo/binding/errors.h defines them as binding::ErrorKind;
// the numbers are held here so that none of the others takes them).
namespace error_kinds {
inline constexpr int kBindingFirst = 101;  // binding::kNotReady
inline constexpr int kBindingLast = 107;   // binding::kAlreadyClosed
}  // namespace error_kinds

// Endpoint operations of the collector's acquisition layer.
namespace acquisition {
enum ErrorKind : int {
  kEndpointNotReady = 201,
  kEndpointTimeout,
  kEndpointConnectionClosed,
  kNoSample,
  kNoSuchSensor,
  kStreamFail,
  kSampleCrcFail,
  kSampleDecompressionFail,
};
}  // namespace acquisition

// Storage: a missing bucket or key.
namespace storage {
inline constexpr int kNotFoundKind = 0x53540001;
}  // namespace storage

// The updater's packages.
namespace updater {
// A package that has no image or no digest at all (it is not an update).
inline constexpr int kIncompletePackage = 0x55504401;
// Unpacking a package failed.
inline constexpr int kUnzipFailed = 0x55504402;
}  // namespace updater

// The OTA service cannot resume a download; the whole package is fetched instead.
namespace ota {
inline constexpr int kUnsupportedPartialDownload = 0x4f544101;
}  // namespace ota

// MQTT: a queued record that can never be published.
namespace mqtt {
inline constexpr int kUnpublishableKind = 0x4d510001;
}  // namespace mqtt

// Cloud services: an answer's HTTP status, as kStatusKindBase + status (0 to 999).
namespace service {
inline constexpr int kStatusKindBase = 0x48540000;
inline constexpr int kStatusKindEnd = kStatusKindBase + 1000;  // one past the last
}  // namespace service

namespace error_kinds {

// A kind or a range of kinds, both ends included.
struct KindRange {
  int first;
  int last;
};

inline constexpr KindRange kAllKinds[] = {
    {dns_check::kReplaceOpenFailed, dns_check::kReplaceOpenFailed},
    {dns_check::kReplaceWriteFailed, dns_check::kReplaceWriteFailed},
    {kBindingFirst, kBindingLast},
    {acquisition::kEndpointNotReady, acquisition::kSampleDecompressionFail},
    {storage::kNotFoundKind, storage::kNotFoundKind},
    {updater::kIncompletePackage, updater::kIncompletePackage},
    {updater::kUnzipFailed, updater::kUnzipFailed},
    {ota::kUnsupportedPartialDownload, ota::kUnsupportedPartialDownload},
    {mqtt::kUnpublishableKind, mqtt::kUnpublishableKind},
    {service::kStatusKindBase, service::kStatusKindEnd - 1},
};

// True when every range is well formed, leaves out 0 (no particular kind) and shares no
// number with another.
constexpr bool KindsAreDistinct() {
  constexpr std::size_t n = sizeof(kAllKinds) / sizeof(kAllKinds[0]);
  for (std::size_t i = 0; i < n; ++i) {
    if (kAllKinds[i].first <= 0 || kAllKinds[i].last < kAllKinds[i].first) return false;
    for (std::size_t j = i + 1; j < n; ++j) {
      if (kAllKinds[i].first <= kAllKinds[j].last && kAllKinds[j].first <= kAllKinds[i].last) return false;
    }
  }
  return true;
}

static_assert(KindsAreDistinct(), "two error kinds share a number");

}  // namespace error_kinds
}  // namespace tyvo
