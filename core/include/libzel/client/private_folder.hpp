// A folder of a call's own for a file that a library writes only by name
// (Gurobi's copies), read back and removed by the call.
//
// Invariants:
// 1. The folder is made in the first candidate that takes one, in the
//    environment's order alone (a tempfile.tempdir that a Python program
//    sets is not seen): a folder named by the environment that cannot be
//    used (a missing one, a file, one that refuses new entries) costs the
//    copy nothing while another candidate serves.
// 2. The folder is made by mkdtemp (mode 0700, a name no one else holds) in a
//    BlockingWait, and removed with what it holds when the scope ends.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace libzel::detail {

// Where a private folder is tried, in order: $TMPDIR, $TEMP and $TMP (each
// when set and not empty, made absolute), /tmp, /var/tmp, /usr/tmp, then
// the current folder. A path already listed is not listed again.
std::vector<std::filesystem::path> TempFolderCandidates();

// A folder made in the first of `candidates` that takes one. When none
// does, the path is empty and the reason says so, with each candidate's
// system reason, on one line.
class PrivateFolder {
  public:
    explicit PrivateFolder(std::span<const std::filesystem::path> candidates);
    PrivateFolder() : PrivateFolder(TempFolderCandidates()) {}
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder &) = delete;
    PrivateFolder &operator=(const PrivateFolder &) = delete;

    const std::filesystem::path &path() const noexcept { return path_; }
    const std::string &failure() const noexcept { return failure_; }

  private:
    std::filesystem::path path_;
    std::string failure_;
};

}  // namespace libzel::detail
