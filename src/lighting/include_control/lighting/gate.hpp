#pragma once
// The lighting feature gate: open while the account feature "lighting" is
// enabled (account::enabled_features, which the build channel decides).
// Every lighting entry point but the status query asks it first.
namespace qm::lighting {

bool feature_enabled();

}  // namespace qm::lighting
