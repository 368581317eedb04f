#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yyjson.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../forked_child.hpp"
#include "libzel/client/client_base.hpp"
#include "libzel/client/client_property.hpp"
#include "libzel/client/objective_format.hpp"
#include "libzel/client/record_format.hpp"
#include "libzel/client/secret_mask.hpp"
#include "libzel/format.hpp"
#include "libzel/process/blocking_wait.hpp"
#include "libzel/process/job_stop.hpp"
#include "libzel/process/keyboard_interrupt.hpp"
#include "libzel/process/log.hpp"
#include "libzel/process/sigint_guard.hpp"

namespace libzel {
namespace {

using namespace std::chrono_literals;

// A settings owner as the clients write them: values private, holders bound
// to this object, copies rebinding the holders.
class Owner {
  public:
    Owner() = default;
    Owner(const Owner &other) : name_(other.name_), limit_(other.limit_) {}

    ClientProperty<std::string> name{&name_};
    ClientProperty<std::optional<int>> limit{&limit_, [this](std::optional<int> value) {
                                                 if (value && *value < 0)
                                                     throw std::invalid_argument("limit must be >= 0");
                                                 limit_ = value;
                                                 ++validated;
                                             }};
    ClientProperty<int> computed{[this]() -> const int & { return cached_; }, &cached_};
    int validated = 0;

  private:
    std::string name_ = "first";
    std::optional<int> limit_;
    int cached_ = 7;
};

TEST(ClientProperty, StoresDirectlyOrThroughTheValidator) {
    Owner owner;
    owner.name.Set("second");
    EXPECT_EQ(owner.name.Get(), "second");
    owner.name.Set(owner.name.Get());  // itself: unchanged
    EXPECT_EQ(owner.name.Get(), "second");
    owner.limit.Set(3);
    EXPECT_EQ(owner.limit.Get(), 3);
    EXPECT_THROW(owner.limit.Set(-1), std::invalid_argument);
    EXPECT_EQ(owner.limit.Get(), 3);
    owner.limit.Set(std::nullopt);
    EXPECT_FALSE(owner.limit.Get().has_value());
    EXPECT_EQ(owner.computed.Get(), 7);
    owner.computed.Set(9);
    EXPECT_EQ(owner.computed.Get(), 9);
}

TEST(ClientProperty, CopiesValidateIntoThemselves) {
    Owner source;
    source.limit.Set(1);
    Owner copy(source);
    copy.limit.Set(5);
    EXPECT_EQ(source.limit.Get(), 1);
    EXPECT_EQ(copy.limit.Get(), 5);
    EXPECT_EQ(source.validated, 1);
    EXPECT_EQ(copy.validated, 1);
}

TEST(ObjectiveFormat, NamesAndPrintedForms) {
    EXPECT_EQ(detail::GetObjectiveFormat("sPaRsE"), ObjectiveFormat::Sparse);
    EXPECT_EQ(Format("{}", ObjectiveFormat::Dense), "Dense");
    EXPECT_EQ(Format("{:r}", ObjectiveFormat::Auto), "ObjectiveFormat.Auto");
    EXPECT_EQ(Format("{}", static_cast<ObjectiveFormat>(7)), "");
    try {
        detail::GetObjectiveFormat("autos");
        FAIL();
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "conversion from string autos to enum type ObjectiveFormat failed");
    }
}

TEST(TrivialModelError, IsAnInvalidArgument) {
    const char *text = "No variable appears in the objective function or in the constraints.";
    TrivialModelError error(text);
    const std::invalid_argument &base = error;
    EXPECT_STREQ(base.what(), text);
}

// Collects the core's warning-level log lines while it lives.
class WarningLines {
  public:
    WarningLines() {
        LoggingOutput = [this](LogLevel level, std::string message) {
            if (level == LogLevel::warning) lines.push_back(std::move(message));
            return true;
        };
    }
    ~WarningLines() { LoggingOutput = DefaultLogSink; }
    std::vector<std::string> lines;
};

TEST(WriteDataFile, Replaces) {
    auto folder = std::filesystem::temp_directory_path() / "vantrel_write_data_file_test";
    std::filesystem::create_directories(folder);
    auto path = folder / "copy.json";
    WarningLines warnings;
    EXPECT_TRUE(detail::WriteDataFile(path, std::string("a longer first text"), "the request"));
    EXPECT_TRUE(detail::WriteDataFile(path, std::string_view("{}"), "the request"));
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "{}");
    EXPECT_TRUE(warnings.lines.empty());
    std::filesystem::remove_all(folder);
}

struct UnwritableCopy {
    const char *name;
    std::filesystem::path (*where)(const std::filesystem::path &folder);
    const char *reason;
    // The stream state of the failure: the file does not open, or its writing fails.
    const char *stream;
};

class WriteDataFileFailure : public ::testing::TestWithParam<UnwritableCopy> {};
class WriteRequestCopyFailure : public ::testing::TestWithParam<UnwritableCopy> {};

// A copy that cannot be written is a warning with the path and the system's
// reason, also when the failure shows only as the bytes reach the device.
TEST_P(WriteDataFileFailure, WarnsWithPathAndReason) {
    auto folder = std::filesystem::temp_directory_path() / "vantrel_write_data_file_failure";
    std::filesystem::create_directories(folder);
    const std::filesystem::path path = GetParam().where(folder);
    WarningLines warnings;
    EXPECT_FALSE(detail::WriteDataFile(path, std::string("{}"), "the response"));
    EXPECT_EQ(warnings.lines, std::vector<std::string>{
                                  Format("could not write the response to {}: {}", path.string(), GetParam().reason)});
    std::filesystem::remove_all(folder);
}

// A request copy that cannot be written ends the call with the stream's
// failure, before anything is sent; it warns of nothing.
TEST_P(WriteRequestCopyFailure, ThrowsTheStreamFailure) {
    auto folder = std::filesystem::temp_directory_path() / "vantrel_write_request_copy_failure";
    std::filesystem::create_directories(folder);
    const std::filesystem::path path = GetParam().where(folder);
    WarningLines warnings;
    try {
        detail::WriteRequestCopy(path, std::string("{}"));
        ADD_FAILURE() << "the copy did not fail";
    } catch (const std::ios_base::failure &e) {
        EXPECT_STREQ(e.what(), std::ios_base::failure(GetParam().stream).what());
    }
    EXPECT_TRUE(warnings.lines.empty());
    std::filesystem::remove_all(folder);
}

TEST(WriteRequestCopy, Replaces) {
    auto folder = std::filesystem::temp_directory_path() / "vantrel_write_request_copy_test";
    std::filesystem::create_directories(folder);
    auto path = folder / "copy.json";
    detail::WriteRequestCopy(path, std::string("a longer first text"));
    detail::WriteRequestCopy(path, std::string_view("{}"));
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "{}");
    std::filesystem::remove_all(folder);
}

// The path is the user's own and the reason the system's: a secret in
// force, even one that is a word of the warning, leaves both whole.
TEST(WriteDataFile, WarningNamesThePathWhole) {
    SecretMask secrets;
    secrets.Add("tok-1");
    secrets.Add("o");
    WarningLines warnings;
    EXPECT_FALSE(secrets.Guard(
        [] { return detail::WriteDataFile("/nonexistent-folder/tok-1.json", std::string("{}"), "the request"); }));
    EXPECT_EQ(warnings.lines,
              std::vector<std::string>{
                  "could not write the request to /nonexistent-folder/tok-1.json: No such file or directory"});
}

const auto kUnwritableCopies = ::testing::Values(
    UnwritableCopy{"MissingFolder", [](const std::filesystem::path &f) { return f / "missing" / "copy.json"; },
                   "No such file or directory", "ios_base::failbit set"},
    UnwritableCopy{"Directory", [](const std::filesystem::path &f) { return f; }, "Is a directory",
                   "ios_base::failbit set"},
    UnwritableCopy{"FullDevice", [](const std::filesystem::path &) { return std::filesystem::path("/dev/full"); },
                   "No space left on device", "ios_base::badbit set"});

INSTANTIATE_TEST_SUITE_P(Copies, WriteDataFileFailure, kUnwritableCopies,
                         [](const auto &info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(Copies, WriteRequestCopyFailure, kUnwritableCopies,
                         [](const auto &info) { return std::string(info.param.name); });

// A fork while another thread writes a copy that waits for its reader: the
// child, which has no such thread, writes its own copy to the same file.
TEST(WriteDataFile, ForkedChildWritesWhileAnotherThreadWrites) {
    auto folder = std::filesystem::temp_directory_path() / "vantrel_write_data_file_fork";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const auto fifo = folder / "copy.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const std::string text(1 << 20, 'x');  // more than the pipe holds
    std::atomic<bool> written{false};
    std::thread writer([&] {
        detail::WriteDataFile(fifo, text, "the request");
        written = true;
    });
    int queued = 0;
    while (ioctl(reader, FIONREAD, &queued) == 0 && queued == 0) std::this_thread::yield();
    // It takes SIGINT over at its first wait for room: the fork comes while
    // it waits, not as it starts or allocates.
    struct sigaction action {};
    while (sigaction(SIGINT, nullptr, &action) == 0 && action.sa_handler != &OnSigint)
        std::this_thread::sleep_for(1ms);
    const pid_t child = testing::ForkChild([&] {
        // 3: the thread's write was over before the fork.
        if (written) return 3;
        return detail::WriteDataFile(fifo, std::string("child"), "the request") ? 0 : 1;
    });
    // Drained until every writer, the thread and the child, has closed.
    std::string buffer(1 << 16, '\0');
    pollfd readable{reader, POLLIN, 0};
    while (poll(&readable, 1, 30'000) > 0) {
        const ssize_t n = read(reader, buffer.data(), buffer.size());
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
    }
    writer.join();
    close(reader);
    EXPECT_TRUE(testing::ExitedCleanly(child));
    std::filesystem::remove_all(folder);
}

// How a copy that waits for room in a FIFO is ended.
struct CopyStop {
    const char *name;
    void (*stop)(std::atomic<bool> &job_stop);
};

class WriteDataFileStop : public ::testing::TestWithParam<CopyStop> {};

void IgnoringHandler(int) {}

// Ctrl+C once the copy watches for it: a copy takes SIGINT over at its first
// wait only, and a press before that goes to the program's handler.
void PressCtrlCOnceWatched(std::atomic<bool> &) {
    struct sigaction action {};
    while (sigaction(SIGINT, nullptr, &action) == 0 && action.sa_handler != &OnSigint)
        std::this_thread::sleep_for(1ms);
    raise(SIGINT);
}

// A reader that opened the FIFO and never reads: the copy waits in slices,
// ends on the stop with KeyboardInterrupt, and lets go of its claim, so the
// FIFO takes the next copy. Run in a child, where a copy that waits for good
// is ended by the time limit.
TEST_P(WriteDataFileStop, EndsACopyWhoseReaderNeverReads) {
    auto folder = std::filesystem::temp_directory_path() / ("vantrel_write_data_file_stop_" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const auto fifo = folder / "copy.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const auto stop = GetParam().stop;
    const pid_t child = testing::ForkChild([&] {
        signal(SIGINT, &IgnoringHandler);
        int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        const int capacity = fcntl(reader, F_GETPIPE_SZ);
        std::atomic<bool> job_stop{false};
        std::thread stopper([&] {
            int queued = 0;
            while (ioctl(reader, FIONREAD, &queued) == 0 && queued < capacity) std::this_thread::sleep_for(1ms);
            stop(job_stop);
        });
        int code = 0;
        try {
            const detail::JobStopScope scope(job_stop);
            detail::WriteDataFile(fifo, std::string(1 << 20, 'x'), "the request");
            code = 1;
        } catch (const KeyboardInterrupt &e) {
            if (std::string(e.what()) != "KeyboardInterrupt") code = 2;
        }
        stopper.join();
        close(reader);
        reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        if (code == 0 && !detail::WriteDataFile(fifo, std::string("again"), "the request")) code = 3;
        char text[16] = {};
        if (code == 0 && read(reader, text, sizeof(text)) != 5) code = 4;
        return code;
    });
    EXPECT_TRUE(testing::ExitedCleanly(child));
    std::filesystem::remove_all(folder);
}

// The thread of the second copy below, and whether it has waited a slice
// for the other writer: the host's signal check runs between two slices of
// a wait, and that copy waits for nothing else before it has the file.
std::atomic<std::thread::id> second_copy_thread;
std::atomic<bool> second_copy_waited{false};

void NoteASecondCopyThatWaited() {
    if (std::this_thread::get_id() == second_copy_thread.load()) second_copy_waited = true;
}

// A copy that waits for another writer of its file, itself waiting for a
// reader that never reads, ends on the stop of its job as well.
TEST(WriteDataFile, StopEndsACopyWaitingForAnotherWriter) {
    auto folder = std::filesystem::temp_directory_path() / ("vantrel_write_data_file_turn_" + std::to_string(getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const auto fifo = folder / "copy.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const pid_t child = testing::ForkChild([&] {
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        const int capacity = fcntl(reader, F_GETPIPE_SZ);
        std::atomic<bool> first_stop{false};
        std::thread first([&] {
            const detail::JobStopScope scope(first_stop);
            try {
                detail::WriteDataFile(fifo, std::string(1 << 20, 'x'), "the request");
            } catch (const KeyboardInterrupt &) {
            }
        });
        int queued = 0;
        while (ioctl(reader, FIONREAD, &queued) == 0 && queued < capacity) std::this_thread::sleep_for(1ms);
        std::atomic<bool> second_stop{false};
        second_copy_thread = std::this_thread::get_id();
        HostWaitHooks.check_signals = &NoteASecondCopyThatWaited;
        std::thread stopper([&] {
            while (!second_copy_waited) std::this_thread::sleep_for(1ms);
            second_stop = true;
        });
        int code = 1;
        try {
            const detail::JobStopScope scope(second_stop);
            detail::WriteDataFile(fifo, std::string("second"), "the request");
        } catch (const KeyboardInterrupt &) {
            code = 0;
        }
        stopper.join();
        first_stop = true;
        first.join();
        return code;
    });
    EXPECT_TRUE(testing::ExitedCleanly(child));
    std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(
    Copies, WriteDataFileStop,
    ::testing::Values(CopyStop{"CtrlC", &PressCtrlCOnceWatched},
                      CopyStop{"JobStop", [](std::atomic<bool> &job_stop) { job_stop = true; }}),
    [](const auto &info) { return std::string(info.param.name); });

using Doc = std::unique_ptr<yyjson_mut_doc, decltype(&yyjson_mut_doc_free)>;

Doc NewRecord() {
    Doc doc(yyjson_mut_doc_new(nullptr), &yyjson_mut_doc_free);
    yyjson_mut_doc_set_root(doc.get(), yyjson_mut_obj(doc.get()));
    return doc;
}

TEST(RecordJson, CompactPrettyAndMasked) {
    Doc doc = NewRecord();
    yyjson_mut_val *root = yyjson_mut_doc_get_root(doc.get());
    yyjson_mut_obj_add_str(doc.get(), root, "token", "secret");
    yyjson_mut_val *inner = yyjson_mut_obj_add_obj(doc.get(), root, "parameters");
    yyjson_mut_obj_add_int(doc.get(), inner, "n", 1);
    yyjson_mut_obj_add_str(doc.get(), root, "proxy", "http://u:p@h:1");
    EXPECT_EQ(detail::WriteRecordJson(doc.get(), false),
              R"({"token":"***","parameters":{"n":1},"proxy":"http://u:***@h:1"})");
    EXPECT_EQ(detail::WriteRecordJson(doc.get(), true),
              "{\n    \"token\": \"***\",\n    \"parameters\": {\n        \"n\": 1\n    },\n"
              "    \"proxy\": \"http://u:***@h:1\"\n}");
}

TEST(RecordJson, NonFiniteNumbersFail) {
    Doc doc = NewRecord();
    yyjson_mut_obj_add_real(doc.get(), yyjson_mut_doc_get_root(doc.get()), "x", std::nan(""));
    try {
        detail::WriteRecordJson(doc.get(), false);
        FAIL();
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(std::string(e.what()).rfind("write JSON error: ", 0), 0u) << e.what();
    }
}

struct Probe {};

}  // namespace
}  // namespace libzel

template <>
struct fmt::formatter<libzel::Probe> : libzel::detail::RecordFormatSpec {
    auto format(const libzel::Probe &, fmt::format_context &ctx) const -> fmt::format_context::iterator {
        return fmt::format_to(ctx.out(), "{}", pretty ? "pretty" : "compact");
    }
};

namespace libzel {
namespace {

TEST(RecordJson, FormatSpecs) {
    EXPECT_EQ(Format("{}", Probe{}), "compact");
    EXPECT_EQ(Format("{:p}", Probe{}), "pretty");
    EXPECT_THROW((void)fmt::format(fmt::runtime("{:pp}"), Probe{}), fmt::format_error);
    EXPECT_THROW((void)fmt::format(fmt::runtime("{:r}"), Probe{}), fmt::format_error);
}

}  // namespace
}  // namespace libzel
