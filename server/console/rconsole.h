#pragma once
// The remote console: every client of the console port is handed, with its socket, to a
// console program of its own (boxcon in the program folder); a watcher reaps them.
namespace zelsms {

// Thread routine: serves the console port for ever; returns when it cannot be opened.
void* rconsole_main(void* unused);

}  // namespace zelsms
