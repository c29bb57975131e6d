#pragma once
// What every shell facility shares: its failure text and the main window's label.
#include <string>
#include <string_view>

namespace qm::shell {

// A failure of a shell facility, as text (shown to nobody but logs and tests).
using ShellError = std::string;

// The label of the application's one window.
inline constexpr std::string_view MAIN_WINDOW = "main";

}  // namespace qm::shell
