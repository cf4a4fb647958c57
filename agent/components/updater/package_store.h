// Unpacked packages in the download area. Each (product, revision, version) folder keeps its
// checked package under "package"; a new one is unpacked beside it into a temporary folder,
// checked there and only then renamed into place, so a reader of the package (a firmware
// update run) never meets a file being rewritten.
#pragma once

#include <string>

#include "agent/components/updater/package_check.h"

namespace tyvo::updater {

// The folder holding the unpacked package of the version folder `folder`.
std::string UnpackedFolder(const std::string& folder);

// The package already unpacked in `folder`, when it is there and still passes `rules` (its
// image's digest included). Logs nothing.
Result<CheckedPackage> UnpackedPackage(const std::string& folder, const PackageRules& rules);

// Unpacks `archive` into a temporary folder inside `folder`, checks it against `rules` and
// moves it into place, replacing the package there before. On any error the temporary folder
// is removed and the package in place stays as it was. The archive is left for the caller.
// Errors of the unpacking itself have the kind kUnzipFailed (libs/base/error_kinds.h).
Result<CheckedPackage> UnpackIntoPlace(const std::string& archive, const std::string& folder, const PackageRules& rules,
                                       const logging::Logger& log);

}  // namespace tyvo::updater
