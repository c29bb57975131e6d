#pragma once
// The process table as Linux shows it under /proc. Every read is best effort:
// a process that vanished, or whose entries we may not read, gives no value.
// Tests point the layer at a fixture folder laid out like /proc
// (`<root>/<pid>/exe` a symbolic link, `<root>/<pid>/cmdline` NUL-separated
// arguments) with `set_root`.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qm::platform::proc {

// The folder read as the process table: "/proc" unless overridden.
std::filesystem::path root();

// Replaces the process-table folder (none restores "/proc"). Process-wide.
void set_root(std::optional<std::filesystem::path> folder);

// The ids of the listed processes, ascending. Empty when the table cannot be read.
std::vector<int> list_pids();

// The same, but none when the table cannot be listed at all.
std::optional<std::vector<int>> read_pids();

// True when the process has an entry in the table.
bool exists(int pid);

// Target of the process's "exe" link (the executable's file path), with the
// kernel's " (deleted)" suffix removed. None when it cannot be read.
std::optional<std::string> exe_path(int pid);

// The process's short name (`comm`: the executable's file name cut to 15
// bytes), without its line break. None when it cannot be read.
std::optional<std::string> comm(int pid);

// The process's command-line arguments. None when they cannot be read; an
// empty list for a process without arguments (kernel threads, zombies).
std::optional<std::vector<std::string>> cmdline(int pid);

}  // namespace qm::platform::proc
