#include "libzel/client/dwave/dwave_sampler_parameters.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "libzel/client/record_format.hpp"
#include "libzel/client/settings_json.hpp"
#include "libzel/format.hpp"
#include "libzel/json/json_writer.hpp"

namespace libzel::testing {
namespace {

std::string Print(const DWaveSamplerClientParameters &parameters) {
    json::MutableDocument document;
    SettingsToJson(parameters.settings(), document.Root(), SecretText::Masked);
    return detail::WriteRecordJson(document.raw(), false);
}

TEST(DWaveSamplerParameters, PrintsSetValuesInTableOrder) {
    DWaveSamplerClientParameters p;
    EXPECT_EQ(Print(p), "{}");
    p.reinitialize_state.Set(false);
    p.num_reads.Set(10);
    p.label.Set("x");
    p.initial_state.Set(std::map<std::int32_t, std::int32_t>{{3, 1}, {-2, -1}});
    p.answer_mode.Set(DWaveSamplerClientAnswerMode::raw);
    p.anneal_schedule.Set(DWaveSamplerClientParameterValues::Schedule{{0.0, 0.0}, {20.0, 1.0}});
    p.annealing_time.Set(Microseconds(0.5));
    p.flux_biases.Set(std::vector<double>{});
    EXPECT_EQ(Print(p),
              "{\"anneal_schedule\":[[0.0,0.0],[20.0,1.0]],\"annealing_time\":0.5,\"answer_mode\":\"raw\","
              "\"flux_biases\":[],\"initial_state\":{\"-2\":-1,\"3\":1},\"label\":\"x\",\"num_reads\":10,"
              "\"reinitialize_state\":false}");
}

TEST(DWaveSamplerParameters, CopiesTakeValuesAndBindTheirOwnHolders) {
    DWaveSamplerClientParameters p;
    p.num_reads.Set(3);
    DWaveSamplerClientParameters copy(p);
    copy.num_reads.Set(4);
    EXPECT_EQ(*p.num_reads.Get(), 3);
    EXPECT_EQ(*copy.num_reads.Get(), 4);
}

TEST(DWaveSamplerAnswerMode, NamesAndLookup) {
    EXPECT_EQ(Format("{}", DWaveSamplerClientAnswerMode::histogram), "histogram");
    EXPECT_EQ(Format("{:r}", DWaveSamplerClientAnswerMode::raw), "DWaveSamplerClientAnswerMode.raw");
    EXPECT_EQ(Format("{}", static_cast<DWaveSamplerClientAnswerMode>(7)), "");
    EXPECT_EQ(detail::GetEnumMember<DWaveSamplerClientAnswerMode>("RaW"), DWaveSamplerClientAnswerMode::raw);
    try {
        detail::GetEnumMember<DWaveSamplerClientAnswerMode>("raws");
        FAIL();
    } catch (const std::invalid_argument &error) {
        EXPECT_STREQ(error.what(), "conversion from string raws to enum type DWaveSamplerClientAnswerMode failed");
    }
}

}  // namespace
}  // namespace libzel::testing
