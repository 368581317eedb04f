#include "libzel/loader/model_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "libzel/process/blocking_wait.hpp"
#include "libzel/process/log.hpp"

namespace libzel::loader {
namespace {

using namespace std::chrono_literals;

// A host lock of the test's own, held by the saving thread unless a wait let
// go of it; its signal check throws once asked to.
struct LoaderFakeHost {
    static inline std::atomic<bool> held{true};
    static inline std::atomic<bool> interrupt{false};
    static inline std::thread::id owner;

    static void *Suspend() noexcept {
        if (std::this_thread::get_id() != owner || !held) return nullptr;
        held = false;
        return &held;
    }
    static void Resume(void *state) noexcept {
        if (state != nullptr) held = true;
    }
    static void CheckSignals() {
        if (interrupt) throw std::runtime_error("host signal");
    }
};

class ModelFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        LoaderFakeHost::held = true;
        LoaderFakeHost::interrupt = false;
        saved_hooks_ = HostWaitHooks;
        HostWaitHooks = {&LoaderFakeHost::Suspend, &LoaderFakeHost::Resume, &LoaderFakeHost::CheckSignals};
        folder_ = std::filesystem::temp_directory_path() / ("vantrel_model_files_" + std::to_string(getpid()));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override {
        HostWaitHooks = saved_hooks_;
        std::filesystem::remove_all(folder_);
    }

    // Saves on a thread of its own that holds the fake host lock.
    std::thread Save(const std::filesystem::path &path, std::string text, std::string &failure) {
        return std::thread([path, text, &failure] {
            LoaderFakeHost::owner = std::this_thread::get_id();
            try {
                SaveModelFile(path, Writing(text));
            } catch (const std::exception &e) {
                failure = e.what();
            }
        });
    }

    // A reading that checks nothing and formats `text`.
    static ModelReading Writing(std::string text) {
        return [text](SaveWarnings &, ModelText &model_text) { model_text.out() << text; };
    }

    static bool Waited(const std::atomic<bool> &flag, bool value) {
        for (int k = 0; k < 2000 && flag != value; ++k) std::this_thread::sleep_for(5ms);
        return flag == value;
    }

    WaitHooks saved_hooks_;
    std::filesystem::path folder_;
};

std::string ReadAll(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

// The host's other threads run while a save waits for a FIFO's reader; the
// reader then takes the whole text. Larger than a pipe, so the save waits
// for room too.
TEST_F(ModelFilesTest, ASaveWaitsForAFifosReaderWithoutTheHostLock) {
    const auto fifo = folder_ / "model.lp";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string text(1 << 20, 'x');
    std::string failure;
    std::thread saver = Save(fifo, text, failure);
    EXPECT_TRUE(Waited(LoaderFakeHost::held, false));
    const int reader = open(fifo.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(ReadAll(reader), text);
    close(reader);
    saver.join();
    EXPECT_EQ(failure, "");
    EXPECT_TRUE(LoaderFakeHost::held);
}

// The host's signal check ends a save that waits for a reader with what it
// throws, between two slices, with the host lock held.
TEST_F(ModelFilesTest, TheHostsSignalsEndASaveWaitingForAReader) {
    const auto fifo = folder_ / "model.lp";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string failure;
    std::thread saver = Save(fifo, "text", failure);
    EXPECT_TRUE(Waited(LoaderFakeHost::held, false));
    LoaderFakeHost::interrupt = true;
    saver.join();
    EXPECT_EQ(failure, "host signal");
    EXPECT_TRUE(LoaderFakeHost::held);
}

// A warning met while formatting that the host turns into an error leaves
// once what came before it is in the file.
TEST_F(ModelFilesTest, AWarningRaisedWhileFormattingKeepsWhatCameBefore) {
    const auto path = folder_ / "model.lp";
    { std::ofstream(path) << "an older, longer text\n"; }
    WarningOutput = [](WarnCategory, std::string message) -> bool { throw std::runtime_error(message); };
    try {
        SaveModelFile(path, [](SaveWarnings &, ModelText &text) {
            text.out() << "Minimize\n";
            text.Warn("wide");
            text.out() << "Subject To\n";
        });
        ADD_FAILURE();
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "wide");
    }
    WarningOutput = DefaultWarningSink;
    std::ifstream in(path);
    std::stringstream read;
    read << in.rdbuf();
    EXPECT_EQ(read.str(), "Minimize\n");
}

// A check's failure, or a check's warning that the host turns into an
// error, leaves an existing file as it was and makes none; the checks'
// warnings come before a missing file is made.
TEST_F(ModelFilesTest, AModelThatFailsItsChecksMakesNoFile) {
    const auto old = folder_ / "old.lp";
    const auto none = folder_ / "none.lp";
    { std::ofstream(old) << "older\n"; }
    std::vector<std::string> given;
    bool raise = false;
    WarningOutput = [&](WarnCategory, std::string message) -> bool {
        if (std::filesystem::exists(none)) message += " once made";
        given.push_back(message);
        if (raise) throw std::runtime_error(message);
        return true;
    };
    const auto failing = [](SaveWarnings &warnings, ModelText &text) {
        warnings.push_back("one");
        text.out() << "new\n";
        warnings.push_back("two");
        throw std::invalid_argument("check");
    };
    const auto warning = [](SaveWarnings &warnings, ModelText &text) {
        warnings.push_back("one");
        text.out() << "new\n";
    };
    for (const auto &path : {old, none}) {
        EXPECT_THROW(SaveModelFile(path, failing), std::invalid_argument);
        raise = true;
        EXPECT_THROW(SaveModelFile(path, warning), std::runtime_error);
        raise = false;
    }
    EXPECT_FALSE(std::filesystem::exists(none));
    SaveModelFile(none, warning);
    WarningOutput = DefaultWarningSink;
    EXPECT_EQ(given, (std::vector<std::string>{"one", "two", "one", "one", "two", "one", "one"}));
    std::ifstream in(old);
    std::stringstream read;
    read << in.rdbuf();
    EXPECT_EQ(read.str(), "older\n");
}

// A file that is there is opened before the model is read: what the other
// threads change while the save waits for a FIFO's reader is in the text.
TEST_F(ModelFilesTest, AFifoIsOpenedBeforeTheModelIsRead) {
    const auto fifo = folder_ / "model.lp";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<int> model{1};
    std::string failure;
    std::thread saver([&] {
        LoaderFakeHost::owner = std::this_thread::get_id();
        try {
            SaveModelFile(fifo, [&](SaveWarnings &, ModelText &text) { text.out() << model; });
        } catch (const std::exception &e) {
            failure = e.what();
        }
    });
    EXPECT_TRUE(Waited(LoaderFakeHost::held, false));
    model = 2;
    const int reader = open(fifo.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(ReadAll(reader), "2");
    close(reader);
    saver.join();
    EXPECT_EQ(failure, "");
}

TEST_F(ModelFilesTest, SaveFailuresNameTheirStep) {
    const ModelReading write = Writing("x");
    try {
        SaveModelFile(folder_ / "missing" / "model.lp", write);
        FAIL();
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(std::string(e.what()), "Failed to open file " + (folder_ / "missing" / "model.lp").string());
    }
    if (!std::filesystem::exists("/dev/full")) return;
    try {
        SaveModelFile("/dev/full", write);
        FAIL();
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "Failed to write file /dev/full");
    }
}

}  // namespace
}  // namespace libzel::loader
