#pragma once
// Page commands of the module auth: the Steam Web API key and Steam sign-in.
#include "commands/command.hpp"

namespace qm::auth {

// {key} -> {"valid", "error"}; never rejects.
commands::Outcome api_key_set(commands::Call& call);
// {} -> {"present"}; never rejects.
commands::Outcome api_key_status(commands::Call& call);
// {} -> null; "key_store_error" (recorded under "auth").
commands::Outcome api_key_clear(commands::Call& call);
// {} -> the Steam login URL; "listener_error: ..." (recorded as "listener_error" under "auth").
commands::Outcome auth_sign_in_start(commands::Call& call);
// {} -> the signed-in user, or null before sign-in; "db_error" (recorded under "auth").
commands::Outcome auth_get_current_user(commands::Call& call);

inline constexpr commands::Command COMMANDS[] = {
    {"api_key_set", commands::Run::Async, &api_key_set, "auth"},
    {"api_key_clear", commands::Run::Async, &api_key_clear, "auth"},
    {"api_key_status", commands::Run::Async, &api_key_status, "auth"},
    {"auth_sign_in_start", commands::Run::Async, &auth_sign_in_start, "auth"},
    {"auth_get_current_user", commands::Run::Sync, &auth_get_current_user, "auth"},
};

}  // namespace qm::auth
