// Ctrl-C handling. The first SIGINT or SIGTERM only raises a flag, which the running operation
// reads between items, so that no move is ever cut in half. A second one ends the process at
// once with exit 130, for a run that cannot reach its next check (a read hung on a share whose
// server stopped answering).
#pragma once

namespace pallisto::cli::Interrupt {

// Blocks SIGINT and SIGTERM in the calling thread (and so in every thread it starts later) and
// takes them on a thread of its own, started once; call it before any other thread is started.
// Each call forgets a stop asked for earlier.
void install();
// Whether a stop was asked for since install().
bool requested();
// A descriptor that becomes readable when a stop is asked for, for waits that poll (a prompt);
// -1 before install().
int wakeFd();

}  // namespace pallisto::cli::Interrupt
