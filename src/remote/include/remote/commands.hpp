#pragma once
// The page commands of the remote service: turning it on and off, its
// status, pairing a phone, and the paired devices. They reject with
// snake_case codes and log nothing (a failed start is logged by the start).
#include "commands/command.hpp"
#include "remote/service.hpp"
#include "remote/tvs.hpp"

namespace qm::remote {

// "enabled": stores the wish, then starts or stops the server.
commands::Outcome remote_set_enabled(commands::Call& call);
commands::Outcome remote_status(commands::Call& call);
commands::Outcome remote_pair_start(commands::Call& call);
commands::Outcome remote_pair_cancel(commands::Call& call);
commands::Outcome remote_devices_list(commands::Call& call);
// "id"
commands::Outcome remote_device_remove(commands::Call& call);

inline constexpr commands::Command COMMANDS[] = {
    {"remote_set_enabled", commands::Run::Async, &remote_set_enabled, MODULE},
    {"remote_status", commands::Run::Async, &remote_status, MODULE},
    {"remote_pair_start", commands::Run::Async, &remote_pair_start, MODULE},
    {"remote_pair_cancel", commands::Run::Sync, &remote_pair_cancel, MODULE},
    {"remote_devices_list", commands::Run::Async, &remote_devices_list, MODULE},
    {"remote_device_remove", commands::Run::Async, &remote_device_remove, MODULE},
    {"remote_tvs_find", commands::Run::Async, &remote_tvs_find, MODULE},
    {"remote_tv_send", commands::Run::Async, &remote_tv_send, MODULE},
};

}  // namespace qm::remote
