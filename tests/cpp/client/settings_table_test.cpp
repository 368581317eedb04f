#include "libzel/client/settings_table.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include "libzel/client/connection_settings.hpp"
#include "libzel/client/settings_json.hpp"
#include "libzel/json/json_writer.hpp"

namespace libzel::testing {
namespace {

// A client's values in the shape of every web-service client, with a secret
// whose name the printed-record redaction does not know.
struct SettingValues : detail::ClientConnectionSettings {
    SettingValues() { url = "https://service.invalid"; }
    bool compression = false;
    std::optional<std::string> api_key;
    OptionalMilliseconds wait_ms;
};

}  // namespace
}  // namespace libzel::testing

template <>
struct libzel::SettingsTable<libzel::testing::SettingValues> {
    using V = libzel::testing::SettingValues;
    using Shared = detail::ConnectionRows<V>;
    static constexpr std::tuple rows{
        Shared::url,
        Shared::token,
        Shared::proxy,
        SettingRow<V, std::optional<std::string>>{"api_key", &V::api_key, nullptr, SettingSecret::Whole},
        Shared::compression,
        Shared::write_request_data,
        Shared::Duration("wait_ms", &V::wait_ms),
    };
};

namespace libzel::testing {
namespace {

class Record : public SettingsOwner<SettingValues> {
  public:
    Record() = default;
    Record(const Record &other) : SettingsOwner(other) {}

    ClientProperty<std::string> url = Hold(&SettingValues::url);
    ClientProperty<std::string> token = Hold(&SettingValues::token);
    ClientProperty<OptionalMilliseconds> wait_ms = Hold(&SettingValues::wait_ms);
};

std::string Json(const SettingValues &values, SecretText secrets) {
    json::MutableDocument document;
    SettingsToJson(values, document.Root(), secrets);
    return detail::WriteRecordJson(document.raw(), false);
}

TEST(SettingsTable, HoldersWriteThroughTheRowValidators) {
    Record record;
    EXPECT_EQ(record.url.Get(), "https://service.invalid");
    record.token.Set("t");
    EXPECT_EQ(record.settings().token, "t");
    try {
        record.url.Set("");
        ADD_FAILURE();
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "url is empty");
    }
    EXPECT_EQ(record.settings().url, "https://service.invalid");
    for (double bad : {-1.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
        EXPECT_THROW(record.wait_ms.Set(Milliseconds(bad)), std::invalid_argument);
    }
    try {
        record.wait_ms.Set(Milliseconds(-2.0));
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "wait_ms must be >= 0");
    }
    EXPECT_FALSE(record.settings().wait_ms);
}

TEST(SettingsTable, CopiesOwnTheirValuesAndHolders) {
    Record record;
    record.url.Set("https://a.invalid");
    Record copy(record);
    copy.url.Set("https://b.invalid");
    EXPECT_EQ(record.url.Get(), "https://a.invalid");
    EXPECT_EQ(copy.url.Get(), "https://b.invalid");
    EXPECT_THROW(copy.url.Set(""), std::invalid_argument);
    EXPECT_EQ(copy.settings().url, "https://b.invalid");
}

TEST(SettingsTable, SetSettingRunsTheValidator) {
    Record record;
    const auto &url_row = std::get<0>(SettingsTable<SettingValues>::rows);
    EXPECT_THROW(record.SetSetting(url_row, ""), std::invalid_argument);
    record.SetSetting(url_row, "https://c.invalid");
    EXPECT_EQ(record.url.Get(), "https://c.invalid");
}

TEST(SettingsJson, RowOrderUnsetLeftOutSecretsMaskedOnlyWhenPrinted) {
    SettingValues values;
    EXPECT_EQ(Json(values, SecretText::Masked), R"({"url":"https://service.invalid","token":"","compression":false})");
    values.token = "abc";
    values.proxy = "http://user:pw@proxy.invalid:8080";
    values.api_key = "key";
    values.write_request_data = "request.json";
    values.wait_ms = Milliseconds(2.5);
    EXPECT_EQ(Json(values, SecretText::Masked),
              R"({"url":"https://service.invalid","token":"***","proxy":"http://user:***@proxy.invalid:8080",)"
              R"("api_key":"***","compression":false,"write_request_data":"request.json","wait_ms":2.5})");
    json::MutableDocument document;
    SettingsToJson(values, document.Root(), SecretText::Plain);
    const std::string plain = detail::WriteRecordJson(document.raw(), false);
    // The plain form keeps api_key (a name redaction does not know).
    EXPECT_NE(plain.find(R"("api_key":"key")"), std::string::npos);
}

}  // namespace
}  // namespace libzel::testing
