/*
 * Reads and sets a terminal's line rate through the termios2 ioctls, which carry the rate as a
 * plain number. TtyBaud prefers that number and falls back to the classic speed code; TtyRawAtBaud
 * edits the current settings and writes them back.
 */
#include "tests/support/kline/tty_baud.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace kline {

namespace {

// Rates of the classic speed codes, for a terminal whose rate fields are empty.
int RateOfCode(unsigned code) {
    struct Pair { unsigned code; int rate; };
    static const Pair kPairs[] = {
        {B50, 50},       {B75, 75},       {B110, 110},     {B134, 134},
        {B150, 150},     {B200, 200},     {B300, 300},     {B600, 600},
        {B1200, 1200},   {B1800, 1800},   {B2400, 2400},   {B4800, 4800},
        {B9600, 9600},   {B19200, 19200}, {B38400, 38400}, {B57600, 57600},
        {B115200, 115200}, {B230400, 230400},
    };
    for (const Pair& p : kPairs)
        if (p.code == code) return p.rate;
    // Codes outside the table, B0 among them, give -1, the same as a failed ioctl.
    return -1;
}

}  // namespace

int TtyBaud(int fd) {
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0) return -1;
    // Zero here means only the CBAUD code is set, so it is looked up instead, e.g. B9600 gives
    // 9600.
    if (t.c_ospeed != 0) return static_cast<int>(t.c_ospeed);
    return RateOfCode(t.c_cflag & CBAUD);
}

bool TtyRawAtBaud(int fd, int baud) {
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0) return false;
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // Both speed codes are cleared, the input one sitting IBSHIFT bits higher, so that BOTHER
    // below makes the kernel use c_ispeed and c_ospeed.
    t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS | CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= CS8 | CREAD | CLOCAL | BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = static_cast<speed_t>(baud);
    t.c_ospeed = static_cast<speed_t>(baud);
    // A read then waits for at least one byte, with no timeout.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return ioctl(fd, TCSETS2, &t) == 0;
}

}  // namespace kline
