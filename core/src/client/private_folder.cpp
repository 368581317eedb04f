/*
 * Finds a place for temporary files and keeps a private folder there for the life of an object.
 * TempFolderCandidates lists the folders in order of preference, the environment's before the
 * system's and the current one last. The constructor takes the first in which mkdtemp succeeds,
 * and the destructor removes the folder with its content. When none serves, the constructor does
 * not throw but leaves `path_` empty and the reasons in `failure_`.
 */
#include "libzel/client/private_folder.hpp"

#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "libzel/format.hpp"
#include "libzel/process/blocking_wait.hpp"
#include "libzel/process/uncancellable_wait.hpp"

namespace libzel::detail {

std::vector<std::filesystem::path> TempFolderCandidates() {
    std::vector<std::filesystem::path> candidates;
    // A repeated path is dropped and the first keeps its rank, so TMPDIR=/tmp does not have /tmp
    // tried twice.
    auto add = [&](std::filesystem::path path) {
        if (std::find(candidates.begin(), candidates.end(), path) == candidates.end())
            candidates.push_back(std::move(path));
    };
    for (const char *name : {"TMPDIR", "TEMP", "TMP"}) {
        const char *value = std::getenv(name);
        if (value == nullptr || *value == '\0') continue;
        // Made absolute now: the folder's path must not follow a later chdir.
        std::error_code error;
        std::filesystem::path path = std::filesystem::absolute(value, error);
        add(error ? std::filesystem::path(value) : std::move(path));
    }
    for (const char *system : {"/tmp", "/var/tmp", "/usr/tmp"}) add(system);
    std::error_code error;
    std::filesystem::path current = std::filesystem::current_path(error);
    add(error ? std::filesystem::path(".") : std::move(current));
    return candidates;
}

PrivateFolder::PrivateFolder(std::span<const std::filesystem::path> candidates) {
    std::vector<std::string> names;
    names.reserve(candidates.size());
    for (const auto &base : candidates) names.push_back((base / "vantrel-XXXXXX").string());
    std::vector<int> errors;
    errors.reserve(names.size());
    {
        const BlockingWait wait;
        for (std::string &name : names) {
            // mkdtemp replaces the X's in the string itself, so `name` must be a writable
            // reference: after success it holds the real path.
            if (::mkdtemp(name.data()) != nullptr) break;
            // Read at once, before another call can overwrite errno.
            errors.push_back(errno);
        }
    }
    // One error is stored per failed candidate and the loop stops at the first success, so the
    // number of errors is the index of the folder made: two failures mean names[2]. Equal sizes
    // mean that all failed, or that there were no candidates.
    if (errors.size() < names.size()) {
        path_ = std::move(names[errors.size()]);
        return;
    }
    // Each candidate's reason: the one that should have served is among them.
    failure_ = "no temporary folder could be used";
    for (std::size_t i = 0; i < errors.size(); ++i)
        failure_ += Format("{}{}: {}", i == 0 ? " (" : "; ", candidates[i].string(),
                           std::error_code(errors[i], std::generic_category()).message());
    if (!errors.empty()) failure_ += ')';
}

PrivateFolder::~PrivateFolder() {
    if (path_.empty()) return;
    const UncancellableWait wait(UncancellableWait::kInDestructor);
    // With an error_code, a file that cannot be removed does not throw out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace libzel::detail
