// Why a port did not open: the reason the termios port keeps and writes on
// standard error (device path, the system's error text, a hint).
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include "platform/serial/serial.h"
#include "serial_test_util.h"

using namespace plat;
using plat::testutil::Pty;
using plat::testutil::ScopedEnv;
using plat::testutil::TempDir;

namespace {

// opened comes from the child's exit status, reason from its pipe, and stderrText is all the child
// wrote on standard error.
struct OpenOutcome {
    bool opened = false;
    std::string reason;   // OpenError()
    std::string stderrText;
};

// Reads until end of file, which comes once every write end is closed, or until an error.
std::string ReadAll(int fd) {
    std::string out;
    char buf[4096];
    for (ssize_t r; (r = read(fd, buf, sizeof buf)) > 0;) out.append(buf, size_t(r));
    return out;
}

// Opens comName in a child process with standard error caught; as the user
// nobody when asUnprivileged (root opens any device whatever its mode).
OpenOutcome OpenInChild(const std::string& comName, bool asUnprivileged) {
    int reasonPipe[2], errPipe[2];
    // If a pipe cannot be made, the outcome stays default: not opened, empty texts.
    if (pipe(reasonPipe) != 0 || pipe(errPipe) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        // Standard error of the child goes into the pipe, so the port's message can be compared
        // whole.
        dup2(errPipe[1], 2);
        close(reasonPipe[0]);
        close(errPipe[0]);
        // Groups are cleared and the group id set before the user id, since once the user id is
        // dropped the process can no longer change them; exit code 3 fails the check below.
        if (asUnprivileged && geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            _exit(3);
        auto port = MakeTtyPort();
        const bool opened = port->Open(comName);
        const std::string reason = port->OpenError();
        (void)!write(reasonPipe[1], reason.data(), reason.size());
        // Exit code 0 means opened, 1 not opened; anything else means the child itself went wrong.
        _exit(opened ? 0 : 1);
    }
    // The parent closes its write ends so that ReadAll sees end of file once the child exits.
    close(reasonPipe[1]);
    close(errPipe[1]);
    OpenOutcome o;
    o.reason = ReadAll(reasonPipe[0]);
    o.stderrText = ReadAll(errPipe[0]);
    close(reasonPipe[0]);
    close(errPipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    o.opened = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << "the child could not run";
    return o;
}

// The glibc name of the running program without its directory, which the port puts before its
// message.
std::string ProgramName() { return program_invocation_short_name; }

}  // namespace

TEST(OpenError, MissingDevicesNameTheirPathAndHowToMapThePort) {
    TempDir folder;
    ASSERT_FALSE(folder.path().empty());
    ASSERT_TRUE(folder.Link("COM7", "/nonexistent/tty"));
    ASSERT_TRUE(folder.Link("COM6", "/dev/null"));
    // Port names resolve through links in this folder; COM7 points to a missing target and COM6 to
    // a device that is not a serial port.
    ScopedEnv dir("COMPORT_DIR", folder.path());
    const std::string f = folder.path();
    struct stat st {};
    // COM201 has no link, so it falls back to /dev/ttyS200 as the expected reason shows; that case
    // is skipped where the device exists.
    const bool noTtyS200 = stat("/dev/ttyS200", &st) != 0;

    struct Case {
        const char* name;
        std::string reason;
    } cases[] = {
        {"COM7", "COM7 (" + f + "/COM7 -> /nonexistent/tty): No such file or directory; plug the adapter in, "
                 "or point the link to its device"},
        {"COM201", "COM201 (/dev/ttyS200): No such file or directory; plug the adapter in, or make " + f +
                       "/COM201 a link to its device (such as /dev/ttyUSB0)"},
        {"COM6", "COM6 (" + f + "/COM6 -> /dev/null): not a serial device"},
        {"LPT1", "LPT1: not a COM port name (COM1, COM2, ...)"},
    };
    for (const Case& c : cases) {
        if (std::string(c.name) == "COM201" && !noTtyS200) continue;   // a machine with that many ports
        const OpenOutcome o = OpenInChild(c.name, false);
        EXPECT_FALSE(o.opened) << c.name;
        EXPECT_EQ(o.reason, c.reason);
        // The message on standard error is the program name, "cannot open" and the same reason,
        // ending in a newline.
        EXPECT_EQ(o.stderrText, ProgramName() + ": cannot open " + c.reason + "\n");
    }
}

TEST(OpenError, APermissionErrorHintsAtTheGroupDialout) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    // Mode 0 denies access only to a user who is not root, so the child opens as nobody.
    ASSERT_EQ(chmod(pty.Device().c_str(), 0), 0);   // no read or write for anyone
    TempDir folder;
    ASSERT_FALSE(folder.path().empty());
    ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);   // the unprivileged child looks inside
    ASSERT_TRUE(folder.Link("COM5", pty.Device()));
    ScopedEnv dir("COMPORT_DIR", folder.path());

    const OpenOutcome o = OpenInChild("COM5", true);
    EXPECT_FALSE(o.opened);
    const std::string reason = "COM5 (" + folder.path() + "/COM5 -> " + pty.Device() +
                               "): Permission denied; the user needs read and write access to the device: join "
                               "the group dialout (sudo usermod -a -G dialout $USER) and log in again";
    EXPECT_EQ(o.reason, reason);
    EXPECT_EQ(o.stderrText, ProgramName() + ": cannot open " + reason + "\n");
}

TEST(OpenError, ASuccessfulOpenLeavesNoReason) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    TempDir folder;
    ASSERT_TRUE(folder.Link("COM3", pty.Device()));
    ASSERT_TRUE(folder.Link("COM4", "/nonexistent/tty"));
    ScopedEnv dir("COMPORT_DIR", folder.path());
    auto port = MakeTtyPort();
    // A failed open leaves a reason, and a later successful open on the same port object clears
    // it.
    EXPECT_FALSE(port->Open("COM4"));
    EXPECT_FALSE(port->OpenError().empty());
    ASSERT_TRUE(port->Open("COM3"));
    EXPECT_EQ(port->OpenError(), "");
}
