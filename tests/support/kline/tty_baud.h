// Line rate of a terminal through termios2, which takes any rate. Kept apart
// because <asm/termbits.h> cannot share a file with <termios.h>.
#pragma once

namespace kline {

// The rate the terminal is set to; on a pseudo-terminal master it is the rate
// the slave side set. -1 on failure.
int TtyBaud(int fd);

// Raw 8N1 without flow control or echo, at any rate. False on failure.
bool TtyRawAtBaud(int fd, int baud);

}  // namespace kline
