// The dispatch table: every module's command list, joined at compile time and
// grouped by name length so that matching costs one length test and a few
// byte comparisons. Every module's list is registered here and only here: a
// module with commands adds one include, one name in `join` below and its
// library to QM_COMMAND_MODULES in CMakeLists.txt.
#include <algorithm>
#include <array>

#include "account/commands.hpp"
#include "auth/commands.hpp"
#include "battlenet/commands.hpp"
#include "commands/dispatcher.hpp"
#include "crowdsource/commands.hpp"
#include "downloads/commands.hpp"
#include "friends_playing/commands.hpp"
#include "group/commands.hpp"
#include "launch/commands.hpp"
#include "library/commands.hpp"
#include "lighting/commands.hpp"
#include "metadata/commands.hpp"
#include "play_sync/commands.hpp"
#include "polls/commands.hpp"
#include "remote/commands.hpp"
#include "session/commands.hpp"
#include "settings/commands.hpp"
#include "speed_test/commands.hpp"
#include "steam_cdp/commands.hpp"
#include "steam_local/commands.hpp"

namespace qm::commands {

namespace {

template <std::size_t... N>
constexpr auto join(const Command (&... lists)[N]) {
  std::array<Command, (N + ...)> out{};
  std::size_t i = 0;
  ((std::copy(std::begin(lists), std::end(lists), out.begin() + static_cast<std::ptrdiff_t>(i)), i += N), ...);
  std::sort(out.begin(), out.end(), [](const Command& a, const Command& b) {
    return a.name.size() != b.name.size() ? a.name.size() < b.name.size() : a.name < b.name;
  });
  return out;
}

constexpr auto TABLE = join(session::COMMANDS, settings_commands::COMMANDS, auth::COMMANDS, library::COMMANDS,
                            steam_local::COMMANDS, launch::COMMANDS, group::COMMANDS, metadata::COMMANDS,
                            speed_test::COMMANDS, crowdsource::COMMANDS, friends_playing::COMMANDS,
                            account::COMMANDS, play_sync::COMMANDS, downloads::COMMANDS, steam_cdp::COMMANDS,
                            battlenet::COMMANDS, polls::COMMANDS, lighting::commands::COMMANDS,
                            remote::COMMANDS);

constexpr std::size_t MAX_NAME = 32;

struct Range {
  std::uint16_t begin = 0;
  std::uint16_t end = 0;
};

constexpr auto BY_LENGTH = [] {
  std::array<Range, MAX_NAME + 1> r{};
  for (std::size_t i = 0; i < TABLE.size(); ++i) {
    auto& slot = r[TABLE[i].name.size()];
    if (slot.begin == slot.end) slot.begin = static_cast<std::uint16_t>(i);
    slot.end = static_cast<std::uint16_t>(i + 1);
  }
  return r;
}();

constexpr bool unique_names() {
  for (std::size_t i = 1; i < TABLE.size(); ++i)
    if (TABLE[i].name == TABLE[i - 1].name) return false;
  return true;
}
static_assert(unique_names(), "a command name is registered twice");
static_assert(std::all_of(TABLE.begin(), TABLE.end(), [](const Command& c) { return c.name.size() <= MAX_NAME; }));

}  // namespace

std::span<const Command> all_commands() { return TABLE; }

const Command* find(std::string_view name) {
  if (name.size() > MAX_NAME) return nullptr;
  const Range r = BY_LENGTH[name.size()];
  for (std::size_t i = r.begin; i < r.end; ++i)
    if (TABLE[i].name == name) return &TABLE[i];
  return nullptr;
}

}  // namespace qm::commands
