// Named pipes (bif 408): a channel "\\.\pipe\NAME" between two programs.
//
// Two implementations stand behind the same operations, chosen at the first
// pipe operation of a run and kept for the rest of it:
// - socket mode: a Unix domain socket per lower-cased NAME in a folder that
//   only the user can enter, so native Linux programs (socat, nc -U, a
//   Python script) can be the partner; docs/pipes.md tells how;
// - file mode: the two files NAME.R and NAME.W in the temporary directory,
//   the protocol of the systems that had no named pipes, for partners that
//   speak it. Chosen when the platform-family probe reports a family without
//   named pipes, or when YB_PIPES=file is set.
// Every wait ("open" for a partner, "read" for data, "write" for room)
// pumps window events between attempts and has no time-out.
#pragma once

#include <string>
#include <string_view>

// The folder of the sockets: $XDG_RUNTIME_DIR/yb-pipes, else
// <temporary directory>/yb-pipes-<uid>. Created with mode 0700 when absent;
// "" (and a debug-log line) when it exists but is not a private folder of
// this user.
std::string pipe_socket_folder();

// The socket's path for a pipe name: the folder, then the lower-cased name
// with every byte outside a-z 0-9 . _ - escaped as %XX (and a leading "."
// too); when that path does not fit a socket address, "~" and 16 hex digits
// of the 64-bit FNV-1a hash of the lower-cased name stand for the name.
// "" when the folder is unusable or not even the hashed form fits.
std::string pipe_socket_path(std::string_view name);

// The leaf alone, as pipe_socket_path names it inside a folder of the given
// length (exposed for tests of the hashing rule).
std::string pipe_socket_leaf(std::string_view name, size_t folder_length);

// Closes every open pipe and forgets the mode chosen (tests, runtime_reset).
void pipes_reset();
