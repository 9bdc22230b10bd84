// Guards of the process itself.
#pragma once

// Makes the process one of which no core dump is ever written, as key agents do: it holds seed
// phrases, passwords, private keys and session keys in memory while it serves registrations and
// log-ins, and a crash must not leave them on disk. The process becomes not dumpable (which also
// keeps other processes of the user from reading its memory through /proc or a debugger), and its
// core size limit, soft and hard, becomes 0. False when either could not be done.
bool ForbidCoreDumps();
