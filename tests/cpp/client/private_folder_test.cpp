/*
 * Checks that a private temporary folder is made in the first candidate able to take one, that a
 * failure gives its reasons, and that the folder goes away with its contents. A fixture lays out
 * real folders and a regular file; the tests build detail::PrivateFolder over paths there, read
 * path() and failure() while it lives, and look at the disk again after its scope ends. The order
 * of detail::TempFolderCandidates is tested apart from that, by changing environment variables.
 * Those belong to the whole process, so a guard object saves and restores them.
 */
#include "libzel/client/private_folder.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace libzel {
namespace {

namespace fs = std::filesystem;

// A folder of the test's own holding one candidate of each kind.
class PrivateFolderCandidates : public ::testing::Test {
  protected:
    // The process id keeps runs at the same time apart, and the first remove_all clears what an
    // earlier process with the same id may have left. "missing" is deliberately never created.
    void SetUp() override {
        base_ = fs::temp_directory_path() / ("vantrel_private_folder_" + std::to_string(getpid()));
        fs::remove_all(base_);
        fs::create_directories(base_ / "first");
        fs::create_directories(base_ / "second");
        std::ofstream(base_ / "file") << "x";
    }
    void TearDown() override { fs::remove_all(base_); }

    fs::path At(const char *name) const { return base_ / name; }

    fs::path base_;
};

struct Choice {
    const char *name;
    std::vector<const char *> candidates;
    // The candidate the folder is made in; none when none serves.
    std::optional<const char *> chosen;
};

// Each choice builds the folder in an inner block, so its destructor has run by the time the last
// check looks at the disk.
TEST_F(PrivateFolderCandidates, FirstThatTakesAFolderServes) {
    const Choice choices[] = {
        {"first of two", {"first", "second"}, "first"},
        {"past a missing folder", {"missing", "second"}, "second"},
        {"past a regular file", {"file", "second"}, "second"},
        {"past a path under a regular file", {"file/under", "first"}, "first"},
        {"past every kind", {"missing", "file", "file/under", "second", "first"}, "second"},
        {"none serves", {"missing", "file"}, std::nullopt},
    };
    for (const Choice &choice : choices) {
        SCOPED_TRACE(choice.name);
        std::vector<fs::path> candidates;
        for (const char *name : choice.candidates) candidates.push_back(At(name));
        // Copied out of the object, because the path is still needed once the folder object is
        // gone.
        fs::path made;
        {
            const detail::PrivateFolder folder(candidates);
            made = folder.path();
            if (choice.chosen) {
                EXPECT_EQ(folder.failure(), "");
                EXPECT_EQ(made.parent_path(), At(*choice.chosen));
                EXPECT_TRUE(fs::is_directory(made));
            } else {
                EXPECT_TRUE(made.empty());
            }
        }
        // When no candidate served, the path is empty and there is nothing to look for.
        if (!made.empty()) EXPECT_FALSE(fs::exists(made));
    }
}

// The warning of a copy carries this reason: one line that names each
// candidate with why it could not serve.
TEST_F(PrivateFolderCandidates, NoneServesSaysWhyForEach) {
    // The reasons follow candidate order, joined by "; ". A path under a regular file reports "Not
    // a directory", the same as the file itself, since one of its parts is no folder.
    const std::vector<fs::path> candidates{At("missing"), At("file"), At("file/under")};
    const detail::PrivateFolder folder(candidates);
    EXPECT_TRUE(folder.path().empty());
    EXPECT_EQ(folder.failure(), "no temporary folder could be used (" + At("missing").string() +
                                    ": No such file or directory; " + At("file").string() + ": Not a directory; " +
                                    At("file/under").string() + ": Not a directory)");
    // With no candidates there is nothing to list, so the parentheses are dropped too.
    const detail::PrivateFolder without{std::span<const fs::path>()};
    EXPECT_EQ(without.failure(), "no temporary folder could be used");
}

TEST_F(PrivateFolderCandidates, FolderIsPrivateAndRemovedWithWhatItHolds) {
    const std::vector<fs::path> candidates{At("first")};
    fs::path made;
    {
        const detail::PrivateFolder folder(candidates);
        made = folder.path();
        struct stat info {};
        // An ASSERT, because `info` means nothing if stat failed.
        ASSERT_EQ(::stat(made.c_str(), &info), 0);
        // The mask drops the file type bits and keeps the permissions: 0700 gives access to the
        // owner alone.
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        // A file inside a subfolder makes the removal recursive; deleting an empty folder would
        // not be enough.
        fs::create_directories(made / "inner");
        std::ofstream(made / "inner" / "copy.lp") << "model";
    }
    EXPECT_FALSE(fs::exists(made));
    // The candidate itself must survive, emptied: only the folder made inside it is removed.
    EXPECT_TRUE(fs::is_empty(At("first")));
}

// The three variables as a test sets them (null: unset), restored after.
class TempVariables {
  public:
    // The values are copied into strings, since a pointer from getenv may no longer hold once the
    // variable is set again.
    TempVariables() {
        for (int i = 0; i < 3; ++i)
            if (const char *value = getenv(kNames[i])) saved_[i] = value;
    }
    // A variable that was unset is unset again, not left as an empty string.
    ~TempVariables() {
        for (int i = 0; i < 3; ++i) Set(kNames[i], saved_[i] ? saved_[i]->c_str() : nullptr);
    }
    void SetAll(const char *tmpdir, const char *temp, const char *tmp) {
        Set("TMPDIR", tmpdir);
        Set("TEMP", temp);
        Set("TMP", tmp);
    }

  private:
    // Null and "" are different states here: null removes the variable, "" leaves it set but
    // empty, and the table uses both.
    static void Set(const char *name, const char *value) {
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    static constexpr const char *kNames[3] = {"TMPDIR", "TEMP", "TMP"};
    std::optional<std::string> saved_[3];
};

struct Environment {
    const char *name;
    const char *tmpdir;
    const char *temp;
    const char *tmp;
    // The candidates before the system's folders.
    std::vector<fs::path> first;
};

// Python's tempfile.gettempdir() order.
TEST(TempFolderCandidates, FollowsTheEnvironmentThenTheSystemThenTheCurrentFolder) {
    const fs::path current = fs::current_path();
    const Environment environments[] = {
        {"none set", nullptr, nullptr, nullptr, {}},
        {"all three", "/a", "/b", "/c", {"/a", "/b", "/c"}},
        {"TEMP before TMP", nullptr, "/b", "/c", {"/b", "/c"}},
        {"empty ones skipped", "", "/b", "", {"/b"}},
        {"relative made absolute", "rel", nullptr, nullptr, {current / "rel"}},
        {"a folder listed once", "/tmp", "/a", "/a", {"/tmp", "/a"}},
    };
    // Declared outside the loop, so the original values come back once, after the last case, also
    // if a case throws.
    TempVariables variables;
    for (const Environment &environment : environments) {
        SCOPED_TRACE(environment.name);
        variables.SetAll(environment.tmpdir, environment.temp, environment.tmp);
        std::vector<fs::path> expected = environment.first;
        // The fixed folders follow unless already listed. For TMPDIR=/tmp, TEMP=/a, TMP=/a the
        // list starts as /tmp, /a; the second /tmp is skipped, giving /tmp, /a, /var/tmp, /usr/tmp
        // and the current folder.
        for (const fs::path &later : {fs::path("/tmp"), fs::path("/var/tmp"), fs::path("/usr/tmp"), current})
            if (std::find(expected.begin(), expected.end(), later) == expected.end()) expected.push_back(later);
        EXPECT_EQ(detail::TempFolderCandidates(), expected);
    }
}

}  // namespace
}  // namespace libzel
