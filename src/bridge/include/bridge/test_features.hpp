#pragma once
// The account features a bridge run opens, from the environment variable
// QM_TEST_FEATURES: a comma-separated list of the features the program gates
// ("lighting"). They reach the back end's gates and `account_status`'s
// "enabledFeatures" alike.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace qm::bridge {

inline constexpr const char* FEATURES_ENV = "QM_TEST_FEATURES";

// The names, each once, in the order given; the reason when one is empty or
// not a feature the program knows.
std::expected<std::vector<std::string>, std::string> features_from_list(std::string_view list);

}  // namespace qm::bridge
