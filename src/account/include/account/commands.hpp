#pragma once
// Page commands of the account at the maker's service. Failures of the
// maker's web API are recorded under "account" and rejected with their code.
#include "commands/command.hpp"

namespace qm::account {

// -> {"deviceCode","userCode","verifyUrl","verifyUrlComplete","interval","expiresIn"}
commands::Outcome account_sign_in_start(commands::Call& call);
// -> {"status": "pending" | "approved" | "expired"}
commands::Outcome account_sign_in_poll(commands::Call& call);
// -> null; never rejects (not called by the page)
commands::Outcome account_refresh(commands::Call& call);
// -> {"signedIn","steamId","deviceName","features","enabledFeatures","channel"}; never rejects
commands::Outcome account_status(commands::Call& call);
// -> null; never rejects
commands::Outcome account_sign_out(commands::Call& call);

inline constexpr commands::Command COMMANDS[] = {
    {"account_sign_in_start", commands::Run::Async, &account_sign_in_start, "account"},
    {"account_sign_in_poll", commands::Run::Async, &account_sign_in_poll, "account"},
    {"account_refresh", commands::Run::Async, &account_refresh, "account"},
    {"account_status", commands::Run::Async, &account_status, "account"},
    {"account_sign_out", commands::Run::Sync, &account_sign_out, "account"},
};

}  // namespace qm::account
