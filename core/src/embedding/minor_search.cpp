// minorminer's find_embedding wants <memory> first and defines non-inline
// functions: it is included here and nowhere else.
#include <memory>
#include <string>
#include <system_error>

#include "find_embedding/find_embedding.hpp"
#include "libzel/process/log.hpp"
#include "minor_search.hpp"

namespace libzel::detail {
namespace {

// Routes minorminer's messages into the log and answers its time checks;
// nothing cancels a search before its limit.
class CppInteractions : public find_embedding::LocalInteraction {
  public:
    ~CppInteractions() override = default;

  private:
    void displayOutputImpl(int, const std::string &message) const override { Log(LogLevel::info, message); }
    void displayErrorImpl(int, const std::string &message) const override { Log(LogLevel::error, message); }
    bool timedOutImpl(const find_embedding::clock::time_point stop) const override {
        return find_embedding::clock::now() >= stop;
    }
    bool cancelledImpl() const override { return cancelled_; }

    bool cancelled_ = false;
};

}  // namespace

std::vector<std::vector<int>> RunMinorSearch(const std::vector<std::pair<std::uint32_t, std::uint32_t>> &source,
                                             const std::pair<std::uint32_t, std::uint32_t> *target,
                                             std::size_t target_count, double timeout_seconds, int threads) {
    graph::input_graph source_graph;
    for (const auto &[a, b] : source) source_graph.push_back(static_cast<int>(a), static_cast<int>(b));
    graph::input_graph target_graph;
    for (std::size_t k = 0; k < target_count; ++k) {
        target_graph.push_back(static_cast<int>(target[k].first), static_cast<int>(target[k].second));
    }
    find_embedding::optional_parameters options;
    options.localInteractionPtr = std::make_shared<CppInteractions>();
    options.timeout = timeout_seconds;
    options.threads = threads;
    std::vector<std::vector<int>> chains;
    std::string refused;
    try {
        if (!find_embedding::findEmbedding(source_graph, target_graph, options, chains)) return {};
        return chains;
    } catch (const std::bad_alloc &) {
        throw;
    } catch (const std::system_error &) {
        throw;  // no thread for the search: the caller tries with one
    } catch (const std::exception &error) {
        // A search that cannot start (a source too large for the target)
        // found nothing; its own wording stays in the log.
        refused = error.what();
    }
    // Logged once the handler is left: the line may be handed to host code.
    Log(LogLevel::info, std::move(refused));
    return {};
}

}  // namespace libzel::detail
