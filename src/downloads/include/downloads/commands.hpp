#pragma once
// Page command of the download estimates; a failure is recorded under "downloads".
#include "commands/command.hpp"

namespace qm::downloads {

// {appId} -> the estimate's JSON form
commands::Outcome download_estimate_get(commands::Call& call);

inline constexpr commands::Command COMMANDS[] = {
    {"download_estimate_get", commands::Run::Async, &download_estimate_get, "downloads"},
};

}  // namespace qm::downloads
