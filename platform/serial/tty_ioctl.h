// Linux tty ioctls that need <asm/termbits.h> or <linux/serial.h>. Those
// headers clash with <termios.h>, so they live in tty_ioctl.cpp alone and
// this header includes no system header.
#pragma once

namespace plat {

// Sets input and output speed to any rate (termios2 with BOTHER).
// Returns false when the ioctls fail or the driver did not take the rate
// (a rate within 3 % of the asked one, as a divisor rounds it, counts as taken).
bool TtySetBaud(int fd, int baud);
// The output speed of the tty in baud (termios2), -1 on failure. On a
// pseudo-terminal master it reads the rate the slave side set.
int TtyReadBaud(int fd);
// Asks a USB serial driver for low-latency mode (ASYNC_LOW_LATENCY).
// Returns false when the driver refused (pseudo-terminals do); callers ignore it.
bool TtySetLowLatency(int fd);

}  // namespace plat
