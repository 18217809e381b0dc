// Descriptors and the programs this process starts. A descriptor that survives exec reaches
// every program started after it was opened (the browser, its helpers, their children) and keeps
// what it names alive as long as that program runs: a listening socket keeps the port taken,
// so that the next start of this program cannot listen.
#pragma once

namespace ov {

// Marks one descriptor close-on-exec (for descriptors a library opens without the flag, such
// as Asio's sockets); false when the descriptor is not open.
bool set_close_on_exec(int fd);

// Marks every descriptor above standard error close-on-exec: for this process's own exec in
// place, which must hand the new program nothing but its standard streams.
void close_above_stderr_on_exec();

}  // namespace ov
