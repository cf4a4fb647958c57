/*
 * Keeps one checked package per version folder. UnpackIntoPlace unzips into a fresh temporary
 * folder beside "package" and runs CheckPackage on the unzipped paths. Only when the check passes
 * does it rename the new folder into place, first moving any old package aside and deleting the
 * old one afterwards. UnpackedPackage rereads a package already in place, lists it in sorted order
 * and checks it again with a logger whose output is discarded.
 */
#include "agent/components/updater/package_store.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "agent/components/updater/private_files.h"
#include "agent/utils/unzip.h"
#include "libs/base/text.h"

namespace tyvo::updater {

namespace {

namespace fs = std::filesystem;

// Rewrites a path that starts with `from` so that it starts with `to`; any other path is returned
// unchanged. Example: "/d/.unpack-ab12cd/fw.bin" with from "/d/.unpack-ab12cd" and to "/d/package"
// becomes "/d/package/fw.bin".
std::string Moved(const std::string& path, const std::string& from, const std::string& to) {
  return path.rfind(from, 0) == 0 ? to + path.substr(from.size()) : path;
}

// The LogCore is made once, on the first call, and is never deleted, and its output drops every
// line. Initialisation of a function-local static runs only once, even with threads.
logging::Logger Quiet() {
  static logging::LogCore* core = [] {
    auto* quiet = new logging::LogCore();
    quiet->SetOutput([](std::string_view) {});
    return quiet;
  }();
  return logging::Logger(core);
}

}  // namespace

std::string UnpackedFolder(const std::string& folder) { return (fs::path(folder) / "package").string(); }

Result<CheckedPackage> UnpackedPackage(const std::string& folder, const PackageRules& rules) {
  std::string place = UnpackedFolder(folder);
  std::error_code ec;
  // symlink_status does not follow links, so a "package" that is a symbolic link counts as no
  // package.
  if (!fs::is_directory(fs::symlink_status(place, ec))) return Error(Format("no package in %s", place));
  std::vector<std::string> paths;
  // Listing errors land in ec instead of being thrown, and the loop stops at the first one.
  for (fs::recursive_directory_iterator it(place, ec), end; !ec && it != end; it.increment(ec)) {
    paths.push_back(it->path().string());
  }
  if (ec) return Error(Format("listing %s: %s", place, ec.message()));
  // Sorting fixes which path counts as "last" for CheckPackage, because archive order is lost once
  // the files are on disk. Example: with a.bin and b.bin present, b.bin is the image.
  std::sort(paths.begin(), paths.end());
  return CheckPackage(paths, rules, Quiet());
}

Result<CheckedPackage> UnpackIntoPlace(const std::string& archive, const std::string& folder, const PackageRules& rules,
                                       const logging::Logger& log) {
  Result<std::string> temporary = MakeTemporaryFolder(folder, ".unpack-");
  // A failure to make the temporary folder also carries kUnzipFailed, the same kind as unpacking
  // errors.
  if (!temporary.ok()) return Error(temporary.error().message(), kUnzipFailed);
  Result<std::vector<std::string>> paths = utils::UnzipUpdatePackage(archive, *temporary);
  if (!paths.ok()) {
    (void)RemoveAll(*temporary);
    return Error(paths.error().message(), kUnzipFailed);
  }
  // The check runs on the paths in the temporary folder, so a refused package never touches the
  // package in place.
  Result<CheckedPackage> checked = CheckPackage(*paths, rules, log);
  if (!checked.ok()) {
    (void)RemoveAll(*temporary);
    return checked;
  }
  std::string place = UnpackedFolder(folder);
  std::error_code ec;
  std::string old;
  if (fs::exists(fs::symlink_status(place, ec))) {
    // A folder can only be renamed over an empty one: the package before steps aside first.
    Result<std::string> aside = MakeTemporaryFolder(folder, ".old-");
    // When the aside folder cannot be made or the rename fails, nothing has moved yet. The
    // temporary folders are removed and the old package stays where it was.
    if (!aside.ok() || std::rename(place.c_str(), aside->c_str()) != 0) {
      (void)RemoveAll(*temporary);
      if (aside.ok()) (void)RemoveAll(*aside);
      return Error(Format("cannot move the package in %s aside", place));
    }
    old = *aside;
  }
  // If this rename fails, the old package is renamed back. If even that fails, the old package is
  // deleted, and the folder is left with no package.
  if (std::rename(temporary->c_str(), place.c_str()) != 0) {
    (void)RemoveAll(*temporary);
    if (!old.empty() && std::rename(old.c_str(), place.c_str()) != 0) (void)RemoveAll(old);
    return Error(Format("cannot move the new package into %s", place));
  }
  // The old package is deleted only after the new one is in place.
  if (!old.empty()) (void)RemoveAll(old);
  // The checked paths point into the temporary folder, which now has the place's name, so their
  // prefix is rewritten before they are returned.
  CheckedPackage moved = *checked;
  moved.image = Moved(moved.image, *temporary, place);
  moved.manifest = Moved(moved.manifest, *temporary, place);
  return moved;
}

}  // namespace tyvo::updater
