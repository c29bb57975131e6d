#pragma once
// Page commands of the game-night polls. Each answers the web API's reply
// (members in byte order) or the failure's wire code; the logged kinds are
// recorded as "poll_error" under "polls".
#include "commands/command.hpp"
#include "polls/polls.hpp"

namespace qm::polls {

commands::Outcome polls_list(commands::Call& call);
// "pollId"
commands::Outcome poll_get(commands::Call& call);
// "input": the poll as the page builds it (an object)
commands::Outcome poll_create(commands::Call& call);
// "pollId", "appId", "name"
commands::Outcome poll_suggest(commands::Call& call);
// "pollId", "appIds"
commands::Outcome poll_ballot(commands::Call& call);
// "pollId", "appIds": which of them are owned and installed here
commands::Outcome poll_report(commands::Call& call);
// "pollId"
commands::Outcome poll_close(commands::Call& call);
// "term" -> [{"appId","name"}...]
commands::Outcome store_search(commands::Call& call);

inline constexpr commands::Command COMMANDS[] = {
    {"polls_list", commands::Run::Async, &polls_list, MODULE},
    {"poll_get", commands::Run::Async, &poll_get, MODULE},
    {"poll_create", commands::Run::Async, &poll_create, MODULE},
    {"poll_suggest", commands::Run::Async, &poll_suggest, MODULE},
    {"poll_ballot", commands::Run::Async, &poll_ballot, MODULE},
    {"poll_report", commands::Run::Async, &poll_report, MODULE},
    {"poll_close", commands::Run::Async, &poll_close, MODULE},
    {"store_search", commands::Run::Async, &store_search, MODULE},
};

}  // namespace qm::polls
