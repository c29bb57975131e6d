#pragma once
// Commands the dispatcher carries out itself.
#include "commands/command.hpp"

namespace qm::commands::core {

Outcome ping(Call& call);

inline constexpr Command COMMANDS[] = {
    {"ping", Run::Sync, &ping},
};

}  // namespace qm::commands::core
