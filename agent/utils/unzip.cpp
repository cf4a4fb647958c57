/*
 * Extracts a zip archive with libzip into a folder, one entry at a time in archive order. Before
 * anything touches disk, it refuses archives whose entry count or summed declared sizes exceed the
 * limits. During extraction, CopyEntry also counts the bytes actually read against the same byte
 * limit. ComponentsInside turns each entry name into path components below the root. OpenFolders
 * walks those components from a descriptor of the root without following links, so each create
 * happens relative to an already opened folder.
 */
#include "agent/utils/unzip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "agent/utils/write_all.h"
#include "libs/base/text.h"
#include "libs/base/unique_fd.h"

namespace tyvo::utils {

namespace {

namespace fs = std::filesystem;

using ZipArchive = std::unique_ptr<zip_t, decltype(&zip_discard)>;
using ZipFile = std::unique_ptr<zip_file_t, decltype(&zip_fclose)>;

// The components of `name` below `root` after joining and normalising, or empty when the
// result is not strictly inside `root`.
std::vector<std::string> ComponentsInside(const fs::path& root, const std::string& name) {
  // Joining as text and normalising resolves ".." lexically. With root /t/download,
  // "a/../../evil.txt" becomes /t/evil.txt and fails the test below. "/etc/x" becomes
  // /t/download/etc/x and stays inside.
  fs::path joined = fs::path(root.string() + "/" + name).lexically_normal();
  std::vector<std::string> parts;
  auto r = root.begin();
  auto j = joined.begin();
  for (; r != root.end(); ++r, ++j) {
    if (r->empty()) continue;  // the empty last element of a root ending in '/'
    // Components are compared whole, so "../download2/x" differs at "download2" rather than
    // matching the text "download".
    if (j == joined.end() || *r != *j) return {};
  }
  // A name that normalises to the root itself, such as "./", leaves only an empty element here and
  // so returns empty.
  for (; j != joined.end(); ++j) {
    if (!j->empty()) parts.push_back(j->string());
  }
  return parts;
}

// Walks (creating when missing) the folders `parts[0..count)` below `dir` without following
// symbolic links, and returns the last one opened.
Result<UniqueFd> OpenFolders(int dir, const std::vector<std::string>& parts, std::size_t count,
                             const std::string& shown) {
  // Works on a duplicate, so the caller's descriptor is not closed when current is replaced. With
  // count 0 the duplicate itself is returned.
  UniqueFd current(::dup(dir));
  for (std::size_t n = 0; n < count; ++n) {
    // An existing entry of any kind passes here. The openat below is what rejects one that is not
    // a real folder.
    if (::mkdirat(current.get(), parts[n].c_str(), 0777) != 0 && errno != EEXIST) {
      return SystemError("mkdir", shown, errno);
    }
    // O_NOFOLLOW with O_DIRECTORY makes a symbolic link at this component fail the open instead of
    // leading elsewhere.
    UniqueFd next(::openat(current.get(), parts[n].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) return SystemError("open", shown, errno);
    current = std::move(next);
  }
  return current;
}

struct EntryKind {
  bool directory;
  mode_t permissions;
};

EntryKind KindOf(zip_t* zip, zip_uint64_t index, const std::string& name) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  mode_t mode = 0;
  // Only Unix-made entries carry a mode, in the upper 16 bits of the external attributes. Others
  // keep mode 0.
  if (zip_file_get_external_attributes(zip, index, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX) {
    mode = static_cast<mode_t>(attributes >> 16);
  }
  bool directory = (!name.empty() && name.back() == '/') || S_ISDIR(mode);
  // A link, or an entry with no permission bits, becomes a regular file with 0666. Masking with
  // 0777 drops setuid, setgid and sticky, so 0104755 gives 0755.
  if (S_ISLNK(mode) || (mode & 0777) == 0) return {directory, 0666};
  return {directory, mode & 0777};
}

Error CopyEntry(zip_t* zip, zip_uint64_t index, int out, const std::string& shown, std::uint64_t* total,
                std::uint64_t limit) {
  ZipFile in(zip_fopen_index(zip, index, 0), zip_fclose);
  if (!in) return Error(Format("open %s in archive: %s", shown, zip_strerror(zip)));
  char buf[64 * 1024];
  for (;;) {
    zip_int64_t got = zip_fread(in.get(), buf, sizeof(buf));
    if (got < 0) return Error(Format("read %s in archive: %s", shown, zip_file_strerror(in.get())));
    if (got == 0) return Error();
    *total += static_cast<std::uint64_t>(got);
    // The total spans all entries, so declared sizes that understate the data are still caught.
    // The check comes before the write, so the chunk that crosses the limit is not written.
    if (*total > limit) return Error(Format("archive unpacks to more than %d bytes", limit));
    Error err = WriteAll(out, buf, static_cast<std::size_t>(got), shown);
    if (!err.ok()) return err;
  }
}

}  // namespace

Result<std::vector<std::string>> UnzipUpdatePackage(const std::string& archive, const std::string& folder,
                                                    const UnzipLimits& limits) {
  int zip_error_code = 0;
  ZipArchive zip(zip_open(archive.c_str(), ZIP_RDONLY, &zip_error_code), zip_discard);
  if (!zip) {
    zip_error_t error;
    // zip_open reports failure only as an integer code. It is wrapped in a zip_error_t to get its
    // text, which is then released.
    zip_error_init_with_code(&error, zip_error_code);
    Error err(Format("open archive %s: %s", archive, zip_error_strerror(&error)));
    zip_error_fini(&error);
    return err;
  }

  zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  // A negative count is a libzip failure and is reported with the same message as too many
  // entries.
  if (count < 0 || static_cast<std::uint64_t>(count) > limits.max_entries) {
    return Error(Format("archive %s has more than %d entries", archive, limits.max_entries));
  }
  std::uint64_t declared = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    // Entries whose size is unknown are left out of this sum and left to CopyEntry's count. This
    // pass runs before any folder is made, so a refused archive leaves nothing on disk.
    if (zip_stat_index(zip.get(), static_cast<zip_uint64_t>(i), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) {
      declared += st.size;
      if (declared > limits.max_total_bytes) {
        return Error(Format("archive unpacks to more than %d bytes", limits.max_total_bytes));
      }
    }
  }

  fs::path root = fs::path(folder).lexically_normal();
  std::error_code ignored;
  // A failure here surfaces as the open error below.
  fs::create_directories(root, ignored);
  UniqueFd root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root_fd.valid()) return SystemError("open", folder, errno);

  std::vector<std::string> paths;
  std::uint64_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    const char* raw_name = zip_get_name(zip.get(), index, ZIP_FL_ENC_RAW);
    if (raw_name == nullptr) return Error(Format("read archive %s: %s", archive, zip_strerror(zip.get())));
    std::string name = raw_name;
    std::vector<std::string> parts = ComponentsInside(root, name);
    if (parts.empty()) return Error(Format("%s: illegal file path", name));

    std::string path = root.string();
    for (const std::string& part : parts) path += "/" + part;
    // The path is recorded before the entry is extracted, and for folders even when making them
    // fails.
    paths.push_back(path);

    EntryKind kind = KindOf(zip.get(), index, name);
    if (kind.directory) {
      (void)OpenFolders(root_fd.get(), parts, parts.size(), path);  // errors are ignored for folders
      continue;
    }
    // All components but the last are folders. The last is the file name, created in the opened
    // parent.
    Result<UniqueFd> parent = OpenFolders(root_fd.get(), parts, parts.size() - 1, path);
    if (!parent.ok()) return parent.error();
    // A file already there is replaced, never written through: it may be a hard link to a file
    // outside the folder. One that reappears before the create is refused (O_EXCL).
    if (::unlinkat(parent->get(), parts.back().c_str(), 0) != 0 && errno != ENOENT) {
      return SystemError("remove", path, errno);
    }
    UniqueFd out(::openat(parent->get(), parts.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          kind.permissions));
    if (!out.valid()) return SystemError("open", path, errno);
    Error err = CopyEntry(zip.get(), index, out.get(), path, &total, limits.max_total_bytes);
    if (!err.ok()) return err;
  }
  return paths;
}

}  // namespace tyvo::utils
