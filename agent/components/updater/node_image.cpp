// The second half of a poll cycle: a newer node image is downloaded (resuming a cut download
// from the bytes already saved), checked, installed with the install program, reported, and the
// node rebooted.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "agent/components/updater/package_store.h"
#include "agent/components/updater/private_files.h"
#include "agent/components/updater/updater.h"
#include "agent/components/updater/versions.h"
#include "agent/pubsub/messages.h"
#include "libs/base/run_command.h"

namespace tyvo::updater {

namespace {

// The failure of a finished program run, in the form "exit status 1".
Error RunFailure(const Result<CommandResult>& run) {
  // A run that could not start passes on its own error, and a run that did not succeed gives, for
  // example, "exit status 1". An empty Error means success.
  if (!run.ok()) return run.error();
  if (!run->succeeded()) return Error(Format("exit status %d", run->exit_status));
  return Error();
}

// Wall-clock time is cast to nanoseconds for the SysTime in reports.
SysTime Now() { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); }

}  // namespace

// A failed query and an empty answer both end the node half of the cycle with nothing done.
void Updater::UpdateNodeImage(const std::optional<std::string>& folder) {
  std::string current = GetNodeOSVersion(node_.version());
  log_.Info("Current Node FW version is: %s", current);
  log_.Info("Querying OTA update service for latest version of product=%s HWrev=%s", kNodeProduct, kNodeHwRevision);
  Result<std::string> answer = updateClient_.GetLatestVersion(kNodeProduct, kNodeHwRevision, node_.id());
  std::string latest;
  if (!answer.ok()) {
    log_.Error("Error querying the OTA service: %s", answer.error());
  } else {
    latest = *answer;
  }
  if (latest.empty()) return;
  log_.Info("Latest Node FW version found for this Node in the OTA service: %s", latest);
  // Yields a package only when one is checked and on disk; otherwise the install is skipped.
  std::optional<acquisition::UpdatePackage> package = DownloadNodePackage(current, latest, folder);
  // No install starts once the agent is shutting down.
  if (package && !stop_.stopped()) InstallNodePackage(*package, current, latest);
}

// Returns a checked package from an existing unpacked folder, a resumed download or a whole
// download. On every failure it logs and returns none, and a download that fails while resuming
// sets slow_down_.
std::optional<acquisition::UpdatePackage> Updater::DownloadNodePackage(
    const std::string& current, const std::string& latest, const std::optional<std::string>& download_folder) {
  if (current.empty() || latest.empty()) return std::nullopt;
  std::string version = DetermineLatestVersion({current, latest});
  // For example, with current 2.0 and latest 1.9, nothing is fetched if DetermineLatestVersion
  // returns 2.0.
  if (version == current) return std::nullopt;  // no downgrade, no reinstall
  // installed_ holds each version that InstallNodePackage installed; while a version is in it,
  // that version is not fetched again.
  if (installed_.count(version) != 0) {
    log_.Info("node image %s is installed and waits for the reboot", version);
    return std::nullopt;
  }
  if (!download_folder) {
    log_.Error("ota download_folder is missing from config");
    return std::nullopt;
  }
  std::string folder = (std::filesystem::path(*download_folder) / kNodeProduct / kNodeHwRevision / version).string();
  if (Error err = EnsurePrivateFolder(folder); !err.ok()) {
    log_.Error("error creating ota download folder: %s", err);
    return std::nullopt;
  }
  if (Result<CheckedPackage> unpacked = UnpackedPackage(folder, Rules(".swu", kNodeHwRevision, version, false));
      unpacked.ok()) {
    log_.Info("node image %s is unpacked already in %s", version, UnpackedFolder(folder));
    return acquisition::UpdatePackage{kNodeHwRevision, version, unpacked->image, unpacked->manifest, unpacked->sha256};
  }
  // archive is the finished zip and partial is the file a download grows; partial stays on disk
  // after a cut download, so a later cycle resumes from its size.
  std::string archive = Format("%s/%s-%s.zip", folder, kNodeHwRevision, version);
  std::string partial = Format("%s/incomplete-%s-%s.zip", folder, kNodeHwRevision, version);

  // A missing partial file gives offset 0 and had_partial false. An empty partial file gives
  // offset 0 but had_partial true, which later allows slow_down_ to be set.
  std::optional<std::int64_t> partial_size = RegularFileSize(partial);
  bool had_partial = partial_size.has_value();
  std::int64_t offset = partial_size.value_or(0);
  if (offset > 0) log_.Info("resuming ota download from bytes offset %d", offset);

  // The download timeout is applied to the client before both download attempts below.
  updateClient_.SetTimeout(options_.download_timeout);
  log_.Info("downloading node ota package");
  // The bytes go to the partial file as they arrive, so a package is never held in memory.
  AppendingFile saved(partial);
  Error save_error;
  auto save = [&](std::string_view bytes) { return save_error = saved.Append(bytes); };
  ota::Download download =
      updateClient_.DownloadPackageFromOffset(kNodeProduct, kNodeHwRevision, version, node_.id(), offset, save);

  // When the server refuses ranges, one whole download is written through ReplacingFile; after
  // that the partial file is removed and the archive is unpacked.
  if (download.error.Is(ota::kUnsupportedPartialDownload)) {
    log_.Info("server does not support partial downloads, falling back to regular download");
    // Nothing reached the partial file: the whole archive is written beside it and replaces it.
    ReplacingFile whole_file(archive);
    Error whole_save_error;
    auto save_whole = [&](std::string_view bytes) { return whole_save_error = whole_file.Append(bytes); };
    ota::Download whole = updateClient_.DownloadPackage(kNodeProduct, kNodeHwRevision, version, node_.id(), save_whole);
    // The save error is tested before the download error, so a disk failure is what gets logged
    // when both happen.
    if (!whole_save_error.ok()) {
      log_.Error("error saving ota update: %s", whole_save_error);
      return std::nullopt;
    }
    if (!whole.error.ok()) {
      log_.Error("error downloading ota: %s", whole.error);
      return std::nullopt;
    }
    if (Error err = whole_file.Commit(); !err.ok()) {
      log_.Error("error saving ota update: %s", err);
      return std::nullopt;
    }
    // The whole archive replaces what a cut download had saved.
    (void)RemoveAll(partial);
    return UnpackNodePackage(archive, version, folder);
  }
  // Finish runs only if appending had not already failed.
  if (save_error.ok()) save_error = saved.Finish();
  if (!save_error.ok()) {
    // A save error whose message starts with "open " means the partial file could not be opened;
    // rfind at position 0 tests only that prefix.
    bool opening = save_error.message().rfind("open ", 0) == 0;
    if (opening && !had_partial) {
      // Nothing of this download was saved, and what stands in the partial file's place is left.
      log_.Error("unable to create ota partial download file: %s", save_error);
      return std::nullopt;
    }
    // Any other save failure removes the partial file, so the next attempt starts again from
    // offset 0.
    log_.Error(
        opening ? "unable to open ota partial download file: %s" : "unable to write ota partial download file: %s",
        save_error);
    (void)RemoveAll(partial);
    return std::nullopt;
  }
  // A download error is logged but does not end the call here; bytes that did arrive stay in the
  // partial file for the next resume.
  if (!download.error.ok()) log_.Error("error for partial download ota: %s", download.error);

  // Only a download that received bytes and ended without error is complete. The rename then moves
  // the file to the archive name within the same folder.
  if (download.received > 0) {
    log_.Info("saving partial ota package");
    if (download.error.ok()) {
      log_.Info("node ota download complete");
      if (std::rename(partial.c_str(), archive.c_str()) != 0) {
        log_.Error("unable to move ota partial download file: %s", Error(std::strerror(errno)));
        (void)RemoveAll(partial);
        return std::nullopt;
      }
      return UnpackNodePackage(archive, version, folder);
    }
  }
  // This point is reached when the download was cut or brought no bytes. slow_down_ is set only if
  // a partial file existed before this call.
  if (had_partial) {
    log_.Info("changing ota poll frequency");
    slow_down_ = true;
  }
  return std::nullopt;
}

// The archive is removed right after unpacking, whatever the outcome; an incomplete package is not
// logged here, while other refusals are.
std::optional<acquisition::UpdatePackage> Updater::UnpackNodePackage(const std::string& archive,
                                                                     const std::string& version,
                                                                     const std::string& folder) {
  Result<CheckedPackage> checked =
      UnpackIntoPlace(archive, folder, Rules(".swu", kNodeHwRevision, version, false), log_);
  (void)RemoveAll(archive);
  if (!checked.ok()) {
    // kIncompletePackage stays quiet here; unzip failures and every other refusal are logged.
    if (checked.error().kind() == kUnzipFailed) {
      log_.Error("error unzipping file: %s", checked.error());
    } else if (checked.error().kind() != kIncompletePackage) {
      log_.Error("node ota package refused: %s", checked.error());
    }
    return std::nullopt;
  }
  return acquisition::UpdatePackage{kNodeHwRevision, version, checked->image, checked->manifest, checked->sha256};
}

// A failed install is reported with latest as the target and false. A successful one records the
// version in installed_, reports it, publishes a node event, then waits reboot_delay before
// rebooting unless a stop comes first.
void Updater::InstallNodePackage(const acquisition::UpdatePackage& package, const std::string& current,
                                 const std::string& latest) {
  log_.Info("Installing new Node FW image from image %s", package.BinFilePath);
  Result<CommandResult> run = RunCommand({options_.install_program, package.BinFilePath});
  if (Error err = RunFailure(run); !err.ok()) {
    log_.Error("Error running `%s %s`: %s", options_.install_program, package.BinFilePath, err);
    Report({node_.id(), kNodeProduct, current, latest, false, Now()});
    return;
  }
  log_.Info("New node os image %s installed successfully. Rebooting in 10 sec...", package.BinFilePath);
  // The version is recorded before the reboot, so a later cycle in this process skips it even if
  // the reboot fails.
  installed_.insert(package.FwVersion);
  Report({node_.id(), kNodeProduct, current, package.FwVersion, true, Now()});
  if (Error err = bus_->Publish(pubsub::TopicNodeEvents, std::make_shared<pubsub::NodeUpdateMessage>("")); !err.ok()) {
    log_.Error("Error sending internal OTA complete message:%s", err);
  }
  // A stop during the wait skips the reboot.
  if (stop_.WaitFor(options_.reboot_delay) == Wakeup::Why::kStopped) return;
  Reboot();
}

// reboot_program is tried first. fallback_reboot_program runs only if that fails, and a failure of
// the fallback is only logged.
void Updater::Reboot() {
  if (Error err = RunFailure(RunCommand({options_.reboot_program})); !err.ok()) {
    log_.Error("error running %s: %s. running normal reboot", options_.reboot_program, err);
    if (Error again = RunFailure(RunCommand({options_.fallback_reboot_program})); !again.ok()) {
      log_.Error("error running %s: %s", options_.fallback_reboot_program, again);
    }
  }
}

}  // namespace tyvo::updater
