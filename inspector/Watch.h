#pragma once

#include <string>

// paleczki --watch: prints the table again whenever a chopstick changes, until SIGINT or SIGTERM.
// Returns the exit status of the last reading.
int WatchTable(const std::string& directory, bool json);
