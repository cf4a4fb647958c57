// The first half of a poll cycle: newer endpoint firmware is fetched once per hardware revision
// and flagged on the endpoints that run older firmware.
#include <filesystem>

#include "agent/components/updater/package_store.h"
#include "agent/components/updater/private_files.h"
#include "agent/components/updater/updater.h"
#include "agent/components/updater/versions.h"

namespace tyvo::updater {

namespace {

// The endpoint's first revision, or none after logging why there is none.
std::optional<acquisition::Revision> FirstRevision(acquisition::Endpoint& endpoint, const logging::Logger& log) {
  // Info is asked afresh on every call, so in one cycle each endpoint is queried once by
  // LatestFirmware and once by each loop of UpdateEndpointFirmware that calls this.
  Result<acquisition::EndpointInfo> info = endpoint.Info();
  if (!info.ok()) {
    log.Error("error getting ep info: %s", info.error());
    return std::nullopt;
  }
  if (info->Revisions.empty()) {
    log.Info("%s has no Revisions", endpoint.ID());
    return std::nullopt;
  }
  // Only the front revision counts; any later entries in Revisions are never looked at in this
  // file.
  return info->Revisions.front();
}

}  // namespace

// One map entry is made per distinct hardware revision, so a revision shared by many endpoints
// costs one service query; emplace keeps the first entry and a duplicate adds nothing. The value
// stays empty when the query fails or the service names no version, and callers read an empty
// value as no update.
std::map<std::string, std::string> Updater::LatestFirmware(
    const std::vector<std::shared_ptr<acquisition::Endpoint>>& endpoints) {
  std::map<std::string, std::string> latest;
  for (const auto& endpoint : endpoints) {
    Result<acquisition::EndpointInfo> info = endpoint->Info();
    if (!info.ok()) {
      log_.Error("error getting ep info: %s", info.error());
    } else if (info->Revisions.empty()) {
      log_.Error("error getting ep revision: %s", endpoint->ID());
    } else {
      latest.emplace(info->Revisions.front().HWRevision, "");
    }
  }
  // The binding is by reference, so each answer is written straight into its map entry.
  for (auto& [hw_revision, version] : latest) {
    Result<std::string> answer = updateClient_.GetLatestVersion(kEndpointProduct, hw_revision, node_.id());
    if (!answer.ok()) {
      log_.Error("error querying the ota service: %s", answer.error());
    } else if (!answer->empty()) {
      version = *answer;
      log_.Info("latest HW / FW: %s / %s", hw_revision, version);
    } else {
      log_.Info("no update found for hw revision %s", hw_revision);
    }
  }
  return latest;
}

// Returns a package only for revisions whose image is unpacked and checked, whether it was already
// on disk or has just been downloaded. Each failure is logged and skips that revision alone, and a
// stop request ends the loop with the packages found so far.
std::map<std::string, acquisition::UpdatePackage> Updater::FetchFirmware(
    const std::map<std::string, std::string>& wanted, const std::optional<std::string>& download_folder) {
  std::map<std::string, acquisition::UpdatePackage> packages;
  for (const auto& [hw_revision, version] : wanted) {
    if (stop_.stopped()) break;
    // Tested inside the loop, so an empty wanted map logs nothing, while a map with entries logs
    // once per revision.
    if (!download_folder) {
      log_.Error("ota download_folder is missing from config");
      continue;
    }
    // For example, download_folder /data/ota, revision r2 and version 1.4 give
    // /data/ota/<kEndpointProduct>/r2/1.4, so each revision and version gets a folder of its own.
    std::string folder = (std::filesystem::path(*download_folder) / kEndpointProduct / hw_revision / version).string();
    if (Error err = EnsurePrivateFolder(folder); !err.ok()) {
      log_.Error("error creating download folder: %s", err);
      continue;
    }
    PackageRules rules = Rules(".bin", hw_revision, version, true);
    // The same rules judge a folder left by an earlier cycle and a fresh download, so a package
    // that is already unpacked is reused rather than fetched again.
    Result<CheckedPackage> checked = UnpackedPackage(folder, rules);
    if (checked.ok()) {
      log_.Info("firmware %s %s is unpacked already in %s", hw_revision, version, UnpackedFolder(folder));
    } else {
      log_.Info("downloading %s %s %s", kEndpointProduct, hw_revision, version);
      std::string archive = Format("%s/%s-%s.zip", folder, hw_revision, version);
      // Written as the bytes arrive; the archive is in place only once whole.
      ReplacingFile saved(archive);
      Error save_error;
      // The last Append error is kept so that a disk failure can be told apart from a download
      // failure below; the callback hands that same error back.
      auto save = [&](std::string_view bytes) { return save_error = saved.Append(bytes); };
      ota::Download download = updateClient_.DownloadPackage(kEndpointProduct, hw_revision, version, node_.id(), save);
      // A network error is logged only when saving did not fail first; a save error is logged by
      // the branch after it instead.
      if (save_error.ok() && !download.error.ok()) {
        log_.Error("error downloading ota: %s", download.error);
        continue;
      }
      // Commit runs only after both the save and the download went cleanly.
      if (save_error.ok()) save_error = saved.Commit();
      if (!save_error.ok()) {
        log_.Error("error saving update: %s", save_error);
        continue;
      }
      checked = UnpackIntoPlace(archive, folder, rules, log_);
      // An unzip failure and a refused package are logged differently, but both skip this revision
      // after the archive is removed.
      if (!checked.ok() && checked.error().kind() == kUnzipFailed) {
        log_.Error("error unzipping file: %s", checked.error());
      } else if (!checked.ok()) {
        log_.WithError(checked.error()).Error("Downloaded package is not valid");
      }
      // The archive is removed whether or not unpacking succeeded, and this happens before a
      // failure skips the revision.
      if (Error err = RemoveAll(archive); !err.ok()) log_.Error("error removing update package file: %s", err);
      if (!checked.ok()) continue;
    }
    // The image, manifest and sha256 come from the check, whichever branch produced `checked`.
    packages[hw_revision] = {hw_revision, version, checked->image, checked->manifest, checked->sha256};
  }
  return packages;
}

// Works in three passes over one endpoint list: the latest version for each revision, then the
// versions wanted, then flagging the endpoints that should take a package.
void Updater::UpdateEndpointFirmware(const std::optional<std::string>& download_folder) {
  std::vector<std::shared_ptr<acquisition::Endpoint>> endpoints = AllEndpoints();
  std::map<std::string, std::string> latest = LatestFirmware(endpoints);

  std::map<std::string, std::string> wanted;
  for (const auto& endpoint : endpoints) {
    std::optional<acquisition::Revision> revision = FirstRevision(*endpoint, log_);
    if (!revision) continue;
    auto known = latest.find(revision->HWRevision);
    // A revision missing from latest, or one whose query gave nothing, counts as having no newer
    // version.
    std::string latest_version = known == latest.end() ? "" : known->second;
    log_.Info("current fw version for %s: %s, latest is %s", endpoint->ID(), revision->FWVersion, latest_version);
    if (latest_version.empty()) continue;
    // The revision is wanted only when DetermineLatestVersion returns a non-empty version other
    // than the running one. For example, with 1.2 running and 1.3 offered, a result of 1.3 is
    // wanted and a result of 1.2 is not.
    std::string version = DetermineLatestVersion({revision->FWVersion, latest_version});
    if (!version.empty() && version != revision->FWVersion) {
      // Endpoints that share a revision write the same key, so a later endpoint's result replaces
      // an earlier one.
      wanted[revision->HWRevision] = version;
      log_.Info("latest fw for %s: %s", revision->HWRevision, version);
    }
  }
  log_.Info("found %d firmwares to download", static_cast<int>(wanted.size()));

  std::map<std::string, acquisition::UpdatePackage> packages = FetchFirmware(wanted, download_folder);

  // In the third pass, each endpoint gets its revision's package unless a ready flag is pending or
  // it already runs the version that DetermineLatestVersion picks.
  for (const auto& endpoint : endpoints) {
    // A pending flag is never replaced, not even by a newer package.
    if (auto pending = endpoint->GetOTAPackageAvailable(); pending && pending->IsReadyForUpdate()) continue;
    std::optional<acquisition::Revision> revision = FirstRevision(*endpoint, log_);
    if (!revision) continue;
    // A revision whose fetch failed has no entry, so its endpoints stay unflagged this cycle.
    auto package = packages.find(revision->HWRevision);
    if (package == packages.end()) continue;
    std::string version = DetermineLatestVersion({revision->FWVersion, package->second.FwVersion});
    log_.Info("latest version: %s", version);
    if (version != revision->FWVersion) {
      log_.Info("ep %s has been flagged for update", endpoint->ID());
      endpoint->SetOTAPackageAvailable(package->second);
    }
  }
}

}  // namespace tyvo::updater
