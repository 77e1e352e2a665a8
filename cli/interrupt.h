// Ctrl-C handling: a signal only raises a flag, which the running operation reads between
// items, so that no move is ever cut in half.
#pragma once

namespace pallisto::cli::Interrupt {

// Installs the handler for SIGINT and SIGTERM. It stays installed: a second Ctrl-C raises the
// flag again instead of killing the process. Interrupted system calls are restarted (a write
// to a pipe must not fail half-way); only poll() returns early, with EINTR.
void install();
// Whether a stop was asked for since install().
bool requested();

}  // namespace pallisto::cli::Interrupt
