// termios2 and serial-info ioctls; see tty_ioctl.h for why this file is alone.
#include "platform/serial/tty_ioctl.h"

#include <asm/termbits.h>
#include <linux/serial.h>
#include <sys/ioctl.h>

namespace plat {

bool TtySetBaud(int fd, int baud) {
    if (fd < 0 || baud <= 0) return false;
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0) return false;
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = static_cast<speed_t>(baud);
    t.c_ospeed = static_cast<speed_t>(baud);
    if (ioctl(fd, TCSETS2, &t) != 0) return false;
    struct termios2 back {};
    if (ioctl(fd, TCGETS2, &back) != 0) return false;
    // Drivers may store the rate their divisor really gives (10417 for 10400):
    // accept what a UART tolerates, refuse a rate the driver fell back from.
    const long diff = static_cast<long>(back.c_ospeed) - baud;
    return (diff < 0 ? -diff : diff) * 100 <= static_cast<long>(baud) * 3;
}

int TtyReadBaud(int fd) {
    struct termios2 t {};
    if (fd < 0 || ioctl(fd, TCGETS2, &t) != 0) return -1;
    return static_cast<int>(t.c_ospeed);
}

bool TtySetLowLatency(int fd) {
    struct serial_struct ss {};
    if (fd < 0 || ioctl(fd, TIOCGSERIAL, &ss) != 0) return false;
    if (ss.flags & ASYNC_LOW_LATENCY) return true;
    ss.flags |= ASYNC_LOW_LATENCY;
    return ioctl(fd, TIOCSSERIAL, &ss) == 0;
}

}  // namespace plat
