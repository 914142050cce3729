#include "platform/text/safefile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "tests/support/fake_disk.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/folder_names.h"
#include "tests/support/terminal.h"

namespace fs = std::filesystem;

namespace plat {
void PrintTo(FileSaveStatus s, std::ostream* os) {
    static const char* const names[] = {"Ok", "CannotCreate", "CannotWrite"};
    *os << names[int(s)];
}
void PrintTo(FileLoadStatus s, std::ostream* os) {
    static const char* const names[] = {"Ok", "Missing", "TooLarge", "NotAFile", "CannotRead"};
    *os << names[int(s)];
}
}  // namespace plat

namespace {

std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
void Write(const fs::path& p, const std::string& s) {
    std::ofstream(p, std::ios::binary) << s;
}
unsigned ModeOf(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
}
// What a link names; empty when it is no link.
fs::path LinkTarget(const fs::path& p) {
    std::error_code ec;
    return fs::read_symlink(p, ec);
}
using testsupport::FolderNames;
using testsupport::Terminal;

// What each entry of a folder is (links are not followed): a link with what it
// names, a folder, a file with its contents, a device, a fifo, a socket.
std::map<std::string, std::string> Kinds(const fs::path& dir) {
    std::map<std::string, std::string> kinds;
    for (const auto& e : fs::directory_iterator(dir)) {
        const fs::path p = e.path();
        struct stat st {};
        ::lstat(p.c_str(), &st);
        std::string& k = kinds[p.filename().string()];
        if (S_ISLNK(st.st_mode)) k = "link to " + LinkTarget(p).string();
        else if (S_ISDIR(st.st_mode)) k = "folder";
        else if (S_ISREG(st.st_mode)) k = "file: " + Read(p);
        else if (S_ISCHR(st.st_mode)) k = "character device " + std::to_string(st.st_rdev);
        else if (S_ISBLK(st.st_mode)) k = "block device " + std::to_string(st.st_rdev);
        else if (S_ISFIFO(st.st_mode)) k = "fifo";
        else if (S_ISSOCK(st.st_mode)) k = "socket";
    }
    return kinds;
}

// Makes a file share the blocks of another (FICLONE of <linux/fs.h>, which
// clashes with <sys/mount.h>).
constexpr unsigned long kReflink = _IOW(0x94, 9, int);

// A block device number that no driver serves (one kept for local use): a node
// of it that is opened by mistake reaches no device and makes none appear.
constexpr unsigned kNoDiskMajor = 120, kNoDiskMinor = 0;

// A device node of the test's own (only root may make one): false where it
// cannot be made.
bool MakeNode(const fs::path& p, mode_t kind, unsigned major, unsigned minor) {
    return ::geteuid() == 0 && ::mknod(p.c_str(), kind | 0666, makedev(major, minor)) == 0;
}

// A socket bound at p (and closed: the name stays).
bool MakeSocket(const fs::path& p) {
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un a {};
    a.sun_family = AF_UNIX;
    const std::string name = p.string();
    if (s < 0 || name.size() >= sizeof a.sun_path) return false;
    name.copy(a.sun_path, name.size());
    const bool bound = ::bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return bound;
}

// A descriptor that is closed when it goes.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return fd_; }
    void Reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// Both ends of a pipe.
struct Pipe {
    Pipe() {
        int fds[2] = {-1, -1};
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        in.Reset(fds[0]);
        out.Reset(fds[1]);
    }
    bool Open() const { return in.Get() >= 0; }
    Fd in, out;   // read end, write end
};

// A child process that is ended and waited for when it goes, whatever the test
// did meanwhile.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    ~Child() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // Waits for its end: its wait status.
    int Wait() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_;
};

// All that comes through fd until its writers close it; nothing when that takes
// more than `seconds`.
std::optional<std::string> ReadToEnd(int fd, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::string got;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        struct pollfd p {fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) == 0) return std::nullopt;
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return got;
        got.append(buf, size_t(n));
    }
}

void WriteAllTo(int fd, const std::string& s) {
    for (size_t at = 0; at < s.size();) {
        const ssize_t n = ::write(fd, s.data() + at, s.size() - at);
        if (n <= 0) return;
        at += size_t(n);
    }
}

// The user a child process runs as: ids, and whether it must first drop root's.
struct User {
    uid_t uid = ::getuid();
    gid_t gid = ::getgid();
    bool drop = false;
};

// The user nobody, whom a test run by root becomes in a child process to act as
// an ordinary user; the test's own user when it runs as one. Nothing when root
// has no such user.
std::optional<User> OrdinaryUser() {
    if (::geteuid() != 0) return User{};
    const struct passwd* nobody = ::getpwnam("nobody");
    if (!nobody) return std::nullopt;
    return User{nobody->pw_uid, nobody->pw_gid, true};
}

// What `fn` gives back, run in a child process as `user`, once the child has
// seen that it may enter `folder`. Not done, with the reason in `why`, when it
// could not become the user, could not enter the folder (a TMPDIR of root's
// own) or did not end within `seconds` (it is ended then).
struct ChildRun {
    bool done = false;
    std::string out, why;
};
ChildRun InChild(const std::function<std::string()>& fn, const User& user, const fs::path& folder, int seconds) {
    Pipe pipe;
    if (!pipe.Open()) return {false, "", "no pipe"};
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid < 0) return {false, "", "no child process"};
    if (pid == 0) {
        if (user.drop && (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0))
            ::_exit(90);
        if (::access(folder.c_str(), X_OK) != 0) ::_exit(91);
        WriteAllTo(pipe.out.Get(), fn());
        ::_exit(0);
    }
    Child child(pid);
    pipe.out.Reset();
    const std::optional<std::string> out = ReadToEnd(pipe.in.Get(), seconds);
    if (!out) return {false, "", "it did not end within " + std::to_string(seconds) + " s"};
    const int status = child.Wait();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {true, *out, ""};
    if (WIFEXITED(status) && WEXITSTATUS(status) == 90) return {false, "", "it could not become the user"};
    if (WIFEXITED(status) && WEXITSTATUS(status) == 91)
        return {false, "", "the user may not enter " + folder.string() + " (set TMPDIR to a folder all may enter)"};
    return {false, "", "it ended with status " + std::to_string(status)};
}

// A load's or a save's outcome as a child hands it back: status, error, bytes.
std::string Encode(int status, int error, const std::string& bytes = {}) {
    return std::to_string(status) + " " + std::to_string(error) + "\n" + bytes;
}
struct Decoded {
    int status = -1, error = -1;
    std::string bytes;
};
Decoded Decode(const std::string& s) {
    Decoded p;
    const size_t nl = s.find('\n');
    if (nl == std::string::npos || std::sscanf(s.c_str(), "%d %d", &p.status, &p.error) != 2) return Decoded{};
    p.bytes = s.substr(nl + 1);
    return p;
}


// Runs a program of the system with its arguments, its output thrown away: its
// exit status, -1 when it did not end normally or cannot be found.
int RunQuietly(const std::string& program, const std::vector<std::string>& args) {
    std::string file;
    for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"})
        if (::access((dir + program).c_str(), X_OK) == 0) {
            file = dir + program;
            break;
        }
    if (file.empty()) return -1;
    std::vector<char*> argv{file.data()};
    std::vector<std::string> copy = args;
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        ::execv(file.c_str(), argv.data());
        ::_exit(127);
    }
    Child child(pid);
    const int status = child.Wait();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A small file system of its own, of the kind `kind` (ext2, ext4, xfs, btrfs,
// "btrfs mixed": one that keeps data and its records in the same space, as
// btrfs makes a small disk, tmpfs), made in an image file in `dir` and mounted
// at dir/disk while it lives (where the test may mount: as root). No room on it
// is kept for root, so that root runs out of room where another user does.
class SmallDisk {
public:
    SmallDisk(const fs::path& dir, const std::string& kind) : root_(dir / "disk") {
        const fs::path image = dir / "disk.img";
        fs::create_directory(root_);
        const std::string img = image.string();
        // The smallest disk of each kind (xfs makes none below 300 MB); the
        // image holds only what is written.
        std::string mkfs;
        std::vector<std::string> args;
        unsigned long long size = 4ull << 20;
        if (kind == "ext2" || kind == "ext4") {
            mkfs = "mke2fs";
            args = {"-q", "-F", "-t", kind, "-m", "0", "-b", "1024"};
            if (kind != "ext2") args.insert(args.end(), {"-O", "^has_journal"});
            args.push_back(img);
        } else if (kind == "xfs") {
            mkfs = "mkfs.xfs", args = {"-q", "-f", img}, size = 300ull << 20;
        } else if (kind == "btrfs") {
            mkfs = "mkfs.btrfs", args = {"-q", img}, size = 128ull << 20;
        } else if (kind == "btrfs mixed") {
            mkfs = "mkfs.btrfs", args = {"-q", "--mixed", img}, size = 40ull << 20;
        }
        if (::geteuid() != 0) {
            why_ = "only root may mount it";
            return;
        }
        std::vector<std::string> mount = {"-o", "loop", img, root_.string()};
        if (kind == "tmpfs") {
            mount = {"-t", "tmpfs", "-o", "size=" + std::to_string(size >> 10) + "k", "tmpfs", root_.string()};
        } else {
            std::ofstream{image};
            fs::resize_file(image, size);
            if (RunQuietly(mkfs, args) != 0) {
                why_ = mkfs + " cannot make it (is it installed?)";
                return;
            }
        }
        if (RunQuietly("mount", mount) != 0)
            why_ = "it cannot be mounted here";
        else
            mounted_ = true;
    }
    ~SmallDisk() {
        if (mounted_ && ::umount2(root_.c_str(), 0) != 0) ::umount2(root_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool Mounted() const { return mounted_; }
    const std::string& Why() const { return why_; }   // why it is not mounted
    const fs::path& Root() const { return root_; }

    // Fills the disk until `room` bytes are left: a spare file that long is made
    // first, then files of their own take all else there is, then the spare goes.
    bool LeaveRoom(size_t room) {
        const fs::path spare = root_ / "spare";
        if (FillFile(spare, room) != room) return false;
        for (int i = 0; FillFile(root_ / ("filler" + std::to_string(i)), SIZE_MAX) > 0; ++i) {
        }
        if (::unlink(spare.c_str()) != 0) return false;
        Fd disk(::open(root_.c_str(), O_RDONLY | O_CLOEXEC));
        return ::syncfs(disk.Get()) == 0;   // the spare's blocks are free now
    }
    // The bytes left for files (not those the file system keeps for itself).
    unsigned long long Free() const {
        struct statvfs v {};
        return ::statvfs(root_.c_str(), &v) == 0 ? (unsigned long long)v.f_bavail * v.f_frsize : 0;
    }

private:
    // Writes up to `size` bytes into a new file, until the disk is full: how
    // many. Its blocks are taken without writing them where the file system can.
    static size_t FillFile(const fs::path& p, size_t size) {
        Fd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (fd.Get() < 0) return 0;
        size_t written = 0;
        for (size_t chunk = size_t(1) << 30; chunk >= 65536 && written < size;) {
            const size_t n = std::min(chunk, size - written);
            if (::fallocate(fd.Get(), 0, off_t(written), off_t(n)) == 0)
                written += n;
            else if (errno == ENOSPC)
                chunk /= 2;
            else
                break;
        }
        const std::string chunk(65536, 'f');
        for (size_t piece = chunk.size(); piece > 0 && written < size; piece /= 16) {
            for (;;) {
                const ssize_t n = ::pwrite(fd.Get(), chunk.data(), std::min(piece, size - written), off_t(written));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                written += size_t(n);
                if (written == size) break;
            }
        }
        return ::fsync(fd.Get()) == 0 ? written : 0;
    }

    fs::path root_;
    std::string why_;
    bool mounted_ = false;
};

// Access control lists as the system keeps them in a file's extended attributes.
const char kAccessAcl[] = "system.posix_acl_access";
const char kDefaultAcl[] = "system.posix_acl_default";
struct AclEntry {
    uint16_t tag, perm;
    uint32_t id;
};
enum : uint16_t { kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kMask = 0x10, kOther = 0x20 };
constexpr uint32_t kNoId = 0xFFFFFFFFu;
std::string AclBytes(std::initializer_list<AclEntry> entries) {
    std::string s;
    const auto put = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) s += char((v >> (8 * i)) & 0xFF);
    };
    put(2, 4);   // the format's version
    for (const AclEntry& e : entries) {
        put(e.tag, 2);
        put(e.perm, 2);
        put(e.id, 4);
    }
    return s;
}
// The ACL of that kind a file has (not followed when a link); "" for none.
std::string AclOf(const fs::path& p, const char* kind = kAccessAcl) {
    char buf[1024];
    const ssize_t n = ::lgetxattr(p.c_str(), kind, buf, sizeof buf);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

class SafeFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "safefile-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        path_ = (dir_ / "settings.cfg").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Empties the folder and lays it out anew; false (and a note) where the
    // layout of case `name` cannot be made here.
    bool LayOut(const char* name, const std::function<bool(const fs::path& dir)>& setup) {
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        if (setup(dir_)) return true;
        std::printf("[   NOTE   ] \"%s\" cannot be laid out here (device nodes need root)\n", name);
        return false;
    }

    fs::path dir_;
    std::string path_;
};

TEST_F(SafeFileTest, ReplacesAnOlderFileOfAnyLengthWithTheExactBytes) {
    Write(path_, std::string(300, 'x'));
    const std::string bytes("a\0b\r\n\xFF", 6);
    ASSERT_EQ(plat::ReplaceFileContents(path_, bytes), plat::FileSaveStatus::Ok);
    EXPECT_EQ(Read(path_), bytes);
    EXPECT_EQ(FolderNames(dir_), std::set<std::string>{"settings.cfg"});
}

// How users keep their settings: the save changes the contents and nothing else.
struct LayoutCase {
    const char* name;
    // Lays out the folder (the settings file is dir/settings.cfg).
    std::function<void(const fs::path& dir)> setup;
    // Where the new contents must be found afterwards, and its permission bits.
    const char* holder;
    unsigned mode;
    // What the folder holds afterwards ("real" is a subfolder where it exists).
    std::set<std::string> listing;
    // Checks beyond those.
    std::function<void(const fs::path& dir)> check;
};

TEST_F(SafeFileTest, KeepsLinksModesAndNeighbouringFiles) {
    const std::string old = "old settings";
    const auto oldFile = [&](const fs::path& p, unsigned mode) {
        Write(p, old);
        fs::permissions(p, fs::perms(mode));
    };
    const LayoutCase cases[] = {
        {"a link lying at <path>.new is neither followed nor taken as the file",
         [&](const fs::path& d) {
             oldFile(d / "settings.cfg", 0644);
             Write(d / "letter.txt", "the user's letter");
             fs::create_symlink(d / "letter.txt", d / "settings.cfg.new");
         },
         "settings.cfg", 0644, {"settings.cfg", "settings.cfg.new", "letter.txt"},
         [](const fs::path& d) {
             EXPECT_EQ(Read(d / "letter.txt"), "the user's letter");
             EXPECT_FALSE(fs::is_symlink(d / "settings.cfg"));
             EXPECT_EQ(LinkTarget(d / "settings.cfg.new"), d / "letter.txt");
         }},
        {"a file the owner alone may read stays so", [&](const fs::path& d) { oldFile(d / "settings.cfg", 0600); },
         "settings.cfg", 0600, {"settings.cfg"}, nullptr},
        {"a link into another folder stays a link and its file gets the contents",
         [&](const fs::path& d) {
             fs::create_directory(d / "real");
             oldFile(d / "real" / "mine.cfg", 0600);
             fs::create_symlink(d / "real" / "mine.cfg", d / "settings.cfg");
         },
         "real/mine.cfg", 0600, {"settings.cfg", "real"},
         [](const fs::path& d) {
             EXPECT_EQ(LinkTarget(d / "settings.cfg"), d / "real" / "mine.cfg");
             EXPECT_EQ(FolderNames(d / "real"), std::set<std::string>{"mine.cfg"});
         }},
        {"a relative link through a second link",
         [&](const fs::path& d) {
             fs::create_directory(d / "real");
             oldFile(d / "real" / "mine.cfg", 0640);
             fs::create_symlink("mine.cfg", d / "real" / "current.cfg");
             fs::create_symlink("real/current.cfg", d / "settings.cfg");
         },
         "real/mine.cfg", 0640, {"settings.cfg", "real"},
         [](const fs::path& d) {
             EXPECT_EQ(LinkTarget(d / "settings.cfg"), "real/current.cfg");
             EXPECT_EQ(LinkTarget(d / "real" / "current.cfg"), "mine.cfg");
             EXPECT_EQ(FolderNames(d / "real"), (std::set<std::string>{"mine.cfg", "current.cfg"}));
         }},
        {"a link to a file not made yet makes that file",
         [&](const fs::path& d) {
             fs::create_directory(d / "real");
             fs::create_symlink(d / "real" / "mine.cfg", d / "settings.cfg");
         },
         "real/mine.cfg", 0644, {"settings.cfg", "real"},
         [](const fs::path& d) { EXPECT_TRUE(fs::is_symlink(d / "settings.cfg")); }},
    };
    const std::string bytes = "new settings\r\n";
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        c.setup(dir_);
        const mode_t mask = ::umask(022);
        const plat::FileSaveStatus st = plat::ReplaceFileContents(path_, bytes);
        ::umask(mask);
        ASSERT_EQ(st, plat::FileSaveStatus::Ok);
        EXPECT_EQ(Read(dir_ / c.holder), bytes);
        EXPECT_EQ(ModeOf(dir_ / c.holder), c.mode);
        EXPECT_EQ(FolderNames(dir_), c.listing);
        if (c.check) c.check(dir_);
    }
}

// Only a regular file is ever replaced. A character device (a settings file
// linked to the null device, to keep no settings) takes the contents written
// into it; anything else, and links that never end, fail and are left as they
// were, with the reason's error number.
TEST_F(SafeFileTest, WhatIsNoRegularFileIsNeverReplaced) {
    const bool root = ::geteuid() == 0;
    Terminal terminal;
    ASSERT_FALSE(terminal.Device().empty());
    const auto link = [](const fs::path& target, const fs::path& at) { fs::create_symlink(target, at); };
    // Device nodes of the test's own where it may make them: the null device, a disk.
    const auto node = MakeNode;
    struct Case {
        const char* name;
        std::function<bool(const fs::path& dir)> setup;   // false: not possible here
        plat::FileSaveStatus status;
        int error;
        std::function<void()> check;
    };
    const std::string bytes = "new settings\r\n";
    const Case cases[] = {
        {"a link to a terminal writes into it",
         [&](const fs::path& d) { link(terminal.Device(), d / "settings.cfg"); return true; },
         plat::FileSaveStatus::Ok, 0, [&] { EXPECT_EQ(terminal.Received(), bytes); }},
        {"a link to the null device",
         [&](const fs::path& d) {
             // The system's own device is never put at risk by a test run by root.
             if (root) {
                 if (!node(d / "null", S_IFCHR, 1, 3)) return false;
                 link(d / "null", d / "settings.cfg");
             } else {
                 link("/dev/null", d / "settings.cfg");
             }
             return true;
         },
         plat::FileSaveStatus::Ok, 0, nullptr},
        {"a character device itself",
         [&](const fs::path& d) { return node(d / "settings.cfg", S_IFCHR, 1, 3); },
         plat::FileSaveStatus::Ok, 0, nullptr},
        {"links in a loop",
         [&](const fs::path& d) {
             link("other.cfg", d / "settings.cfg");
             link(d / "settings.cfg", d / "other.cfg");
             return true;
         },
         plat::FileSaveStatus::CannotCreate, ELOOP, nullptr},
        {"a link to itself",
         [&](const fs::path& d) { link("settings.cfg", d / "settings.cfg"); return true; },
         plat::FileSaveStatus::CannotCreate, ELOOP, nullptr},
        {"a link to a folder",
         [&](const fs::path& d) {
             fs::create_directory(d / "real");
             link("real", d / "settings.cfg");
             return true;
         },
         plat::FileSaveStatus::CannotWrite, EISDIR, nullptr},
        {"a link to a fifo",
         [&](const fs::path& d) {
             link("pipe", d / "settings.cfg");
             return ::mkfifo((d / "pipe").c_str(), 0644) == 0;
         },
         plat::FileSaveStatus::CannotWrite, ENXIO, nullptr},
        {"a fifo itself", [&](const fs::path& d) { return ::mkfifo((d / "settings.cfg").c_str(), 0644) == 0; },
         plat::FileSaveStatus::CannotWrite, ENXIO, nullptr},
        {"a link to a socket",
         [&](const fs::path& d) {
             link("sock", d / "settings.cfg");
             return MakeSocket(d / "sock");
         },
         plat::FileSaveStatus::CannotWrite, ENXIO, nullptr},
        {"a link to a block device",
         [&](const fs::path& d) {
             link("disk", d / "settings.cfg");
             return node(d / "disk", S_IFBLK, kNoDiskMajor, kNoDiskMinor);
         },
         plat::FileSaveStatus::CannotWrite, ENXIO, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!LayOut(c.name, c.setup)) continue;
        const auto before = Kinds(dir_);
        int error = -1;
        EXPECT_EQ(plat::ReplaceFileContents(path_, bytes, &error), c.status);
        EXPECT_EQ(error, c.error) << std::strerror(error);
        EXPECT_EQ(Kinds(dir_), before);
        if (c.check) c.check();
    }
}

// A settings file is read only where it is a regular file or a character
// device, and no read ever waits: not for the writer of a fifo, not for a
// terminal nobody types into, not for a device that never ends. What lies at
// the path stays as it was. Each read runs in a child process that is ended if
// it hangs.
TEST_F(SafeFileTest, OnlyAFileOrADeviceIsReadAndNoReadWaits) {
    const bool root = ::geteuid() == 0;
    Terminal terminal;
    ASSERT_FALSE(terminal.Device().empty());
    const auto link = [](const fs::path& target, const fs::path& at) { fs::create_symlink(target, at); };
    // The system's own devices where the test may not make its own.
    const auto device = [&](const fs::path& d, const char* system, unsigned major, unsigned minor) {
        if (!root) return link(system, d / "settings.cfg"), true;
        return MakeNode(d / "settings.cfg", S_IFCHR, major, minor);
    };
    const size_t limit = 16;
    struct Case {
        const char* name;
        std::function<bool(const fs::path& dir)> setup;   // false: not possible here
        plat::FileLoadStatus status;
        int error;
        std::string bytes;
    };
    const Case cases[] = {
        {"a regular file", [](const fs::path& d) { return Write(d / "settings.cfg", "old settings"), true; },
         plat::FileLoadStatus::Ok, 0, "old settings"},
        {"a link to a regular file",
         [&](const fs::path& d) {
             Write(d / "real.cfg", "old settings");
             link("real.cfg", d / "settings.cfg");
             return true;
         },
         plat::FileLoadStatus::Ok, 0, "old settings"},
        {"a file larger than the limit",
         [](const fs::path& d) { return Write(d / "settings.cfg", std::string(limit, 'a') + "b"), true; },
         plat::FileLoadStatus::TooLarge, EFBIG, std::string(limit, 'a')},
        {"nothing", [](const fs::path&) { return true; }, plat::FileLoadStatus::Missing, ENOENT, ""},
        {"a link to nothing", [&](const fs::path& d) { return link("gone.cfg", d / "settings.cfg"), true; },
         plat::FileLoadStatus::Missing, ENOENT, ""},
        {"links in a loop", [&](const fs::path& d) { return link("settings.cfg", d / "settings.cfg"), true; },
         plat::FileLoadStatus::CannotRead, ELOOP, ""},
        {"a folder", [](const fs::path& d) { return fs::create_directory(d / "settings.cfg"); },
         plat::FileLoadStatus::NotAFile, EISDIR, ""},
        {"a fifo", [](const fs::path& d) { return ::mkfifo((d / "settings.cfg").c_str(), 0644) == 0; },
         plat::FileLoadStatus::NotAFile, ENXIO, ""},
        {"a link to a fifo",
         [&](const fs::path& d) {
             link("pipe", d / "settings.cfg");
             return ::mkfifo((d / "pipe").c_str(), 0644) == 0;
         },
         plat::FileLoadStatus::NotAFile, ENXIO, ""},
        {"a socket", [](const fs::path& d) { return MakeSocket(d / "settings.cfg"); }, plat::FileLoadStatus::NotAFile,
         ENXIO, ""},
        {"a block device", [](const fs::path& d) { return MakeNode(d / "settings.cfg", S_IFBLK, kNoDiskMajor, kNoDiskMinor); },
         plat::FileLoadStatus::NotAFile, ENXIO, ""},
        {"a link to a terminal nobody types into",
         [&](const fs::path& d) { return link(terminal.Device(), d / "settings.cfg"), true; },
         plat::FileLoadStatus::Ok, 0, ""},
        {"the null device", [&](const fs::path& d) { return device(d, "/dev/null", 1, 3); }, plat::FileLoadStatus::Ok,
         0, ""},
        {"a device that never ends", [&](const fs::path& d) { return device(d, "/dev/zero", 1, 5); },
         plat::FileLoadStatus::TooLarge, EFBIG, std::string(limit, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!LayOut(c.name, c.setup)) continue;
        const auto before = Kinds(dir_);
        const ChildRun run = InChild(
            [&] {
                std::string bytes = "left over";
                int error = -1;
                const plat::FileLoadStatus st = plat::ReadFileContents(path_, limit, &bytes, &error);
                return Encode(int(st), error, bytes);
            },
            User{}, dir_, 30);
        if (!run.done) {
            ADD_FAILURE() << "the read: " << run.why;
            continue;
        }
        const Decoded got = Decode(run.out);
        EXPECT_EQ(plat::FileLoadStatus(got.status), c.status);
        EXPECT_EQ(got.error, c.error) << std::strerror(got.error);
        EXPECT_EQ(got.bytes, c.bytes);
        EXPECT_EQ(Kinds(dir_), before);
    }
}

// The new contents of a file that its owner alone may read are never readable
// by another user, not even for a moment: another user who watches the folder
// and opens every file as it is made gets none of them.
TEST_F(SafeFileTest, AnotherUserNeverReadsTheNewContentsOfAPrivateFile) {
    const std::optional<User> other = OrdinaryUser();
    if (::geteuid() != 0 || !other) GTEST_SKIP() << "needs root and the user nobody to watch as another user";
    fs::permissions(dir_, fs::perms(0755));
    Write(path_, "old settings");
    fs::permissions(path_, fs::perms(0600));

    // ready: the watcher watches (or says it cannot); done: the saves are over
    // when the test closes its end; found: what the watcher read.
    Pipe ready, done, found;
    ASSERT_TRUE(ready.Open() && done.Open() && found.Open());
    const std::string dir = dir_.string();
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        done.out.Reset();
        if (::setgroups(0, nullptr) != 0 || ::setgid(other->gid) != 0 || ::setuid(other->uid) != 0) ::_exit(90);
        const int in = ::inotify_init1(IN_CLOEXEC);
        if (::access(dir.c_str(), X_OK) != 0 || in < 0 || ::inotify_add_watch(in, dir.c_str(), IN_CREATE) < 0) {
            WriteAllTo(ready.out.Get(), "n");
            ::_exit(91);
        }
        WriteAllTo(ready.out.Get(), "r");
        ready.out.Reset();
        std::vector<int> opened;
        alignas(struct inotify_event) char events[4096];
        struct pollfd p[2] = {{in, POLLIN, 0}, {done.in.Get(), POLLIN, 0}};
        while (::poll(p, 2, -1) > 0 && !(p[1].revents & (POLLIN | POLLHUP))) {
            const ssize_t n = ::read(in, events, sizeof events);
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const struct inotify_event*>(events + at);
                if (e->len > 0) {
                    const int fd = ::open((dir + "/" + e->name).c_str(), O_RDONLY | O_CLOEXEC);
                    if (fd >= 0) opened.push_back(fd);
                }
                at += ssize_t(sizeof *e + e->len);
            }
        }
        std::string seen;
        for (const int fd : opened) {
            char buf[256];
            ssize_t n;
            while ((n = ::read(fd, buf, sizeof buf)) > 0) seen.append(buf, size_t(n));
        }
        WriteAllTo(found.out.Get(), seen);
        ::_exit(0);
    }
    Child watcher(pid);   // ended and waited for on every way out of the test
    ready.out.Reset();
    done.in.Reset();
    found.out.Reset();
    const std::optional<std::string> started = ReadToEnd(ready.in.Get(), 60);
    ASSERT_TRUE(started) << "the watcher did not start";
    if (*started != "r")
        GTEST_SKIP() << "the user nobody cannot watch " << dir << " (set TMPDIR to a folder all may enter)";
    int failures = 0;
    for (int i = 0; i < 100; ++i)
        if (plat::ReplaceFileContents(path_, "secret " + std::to_string(i)) != plat::FileSaveStatus::Ok) ++failures;
    done.out.Reset();
    const std::optional<std::string> seen = ReadToEnd(found.in.Get(), 60);
    ASSERT_TRUE(seen) << "the watcher did not end";
    const int status = watcher.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(*seen, "");
    EXPECT_EQ(ModeOf(path_), 0600u);
}

// An ordinary user's save (as the user nobody in a child process where the
// test runs as root) heeds the file's own permissions: a file the user may not
// write stays as it was; where the folder takes no new file, or the file is
// another user's, a file the user may write takes the new contents itself; a
// replaced file whose group the user cannot keep gives nobody new its group or
// other bits.
TEST_F(SafeFileTest, AnOrdinaryUsersSaveHeedsTheFilesOwnPermissions) {
    const std::optional<User> user = OrdinaryUser();
    if (!user) GTEST_SKIP() << "needs the user nobody to save as an ordinary user";
    const bool root = ::geteuid() == 0;
    enum Who { Self, Root };   // the ordinary user (with the user's own group), root
    enum Outcome { Kept, WrittenInto, Replaced, NotCreated };
    struct Case {
        const char* name;
        bool exists;
        unsigned mode;     // the file's bits, before
        Who owner, group;  // before
        bool folderWritable;
        rlim_t sizeLimit;  // 0: none
        plat::FileSaveStatus status;
        int error;
        Outcome outcome;
        unsigned modeAfter;
        Who groupAfter;
    };
    using S = plat::FileSaveStatus;
    const Case cases[] = {
        {"a file the user made read-only", true, 0444, Self, Self, true, 0, S::CannotWrite, EACCES, Kept, 0444, Self},
        {"another user's file the user may not write", true, 0644, Root, Root, true, 0, S::CannotWrite, EACCES, Kept,
         0644, Root},
        {"a read-only file in a folder that takes no new file", true, 0444, Self, Self, false, 0, S::CannotWrite, EACCES,
         Kept, 0444, Self},
        {"a writable file in a folder that takes no new file", true, 0640, Self, Self, false, 0, S::Ok, 0, WrittenInto,
         0640, Self},
        {"the same, the new contents past the file-size limit", true, 0640, Self, Self, false, 4, S::CannotWrite, EFBIG,
         Kept, 0640, Self},
        {"no file yet in a folder that takes no new file", false, 0, Self, Self, false, 0, S::CannotCreate, EACCES,
         NotCreated, 0, Self},
        {"a private file of the user's own group", true, 0640, Self, Self, true, 0, S::Ok, 0, Replaced, 0640, Self},
        {"a private file of a group the user is not in", true, 0640, Self, Root, true, 0, S::Ok, 0, Replaced, 0600,
         Self},
        {"a file all may read, of a group the user is not in", true, 0664, Self, Root, true, 0, S::Ok, 0, Replaced, 0644,
         Self},
        {"another user's file the user may write stays that user's", true, 0666, Root, Root, true, 0, S::Ok, 0,
         WrittenInto, 0666, Root},
    };
    fs::permissions(dir_, fs::perms(0755));
    const fs::path home = dir_ / "home";   // the user's own folder
    const std::string file = (home / "settings.cfg").string();
    // Whatever happens, the fixture may remove the folder at the end.
    struct Writable {
        fs::path folder;
        ~Writable() {
            std::error_code ignored;
            fs::permissions(folder, fs::perms(0755), ignored);
        }
    } writable{home};
    const std::string old = "old settings", bytes = "new settings\r\n";
    const auto uid = [&](Who w) { return w == Self ? user->uid : 0; };
    const auto gid = [&](Who w) { return w == Self ? user->gid : 0; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!root && (c.owner == Root || c.group == Root)) {
            std::printf("[   NOTE   ] \"%s\" cannot be laid out here (needs root)\n", c.name);
            continue;
        }
        if (fs::exists(home)) fs::permissions(home, fs::perms(0755));
        fs::remove_all(home);
        fs::create_directory(home);
        ASSERT_EQ(::chown(home.c_str(), user->uid, user->gid), 0);
        struct stat before {};
        if (c.exists) {
            Write(file, old);
            ASSERT_EQ(::chown(file.c_str(), uid(c.owner), gid(c.group)), 0);
            fs::permissions(file, fs::perms(c.mode));
            ASSERT_EQ(::stat(file.c_str(), &before), 0);
        }
        fs::permissions(home, fs::perms(c.folderWritable ? 0755 : 0555));
        const ChildRun run = InChild(
            [&] {
                std::optional<testsupport::FileSizeLimit> limit;
                if (c.sizeLimit != 0) limit.emplace(c.sizeLimit);
                if (limit && !limit->Active()) return std::string("no limit");
                int error = -1;
                const plat::FileSaveStatus st = plat::ReplaceFileContents(file, bytes, &error);
                return Encode(int(st), error);
            },
            *user, home, 60);
        if (!run.done && run.why.find("TMPDIR") != std::string::npos) GTEST_SKIP() << run.why;
        ASSERT_TRUE(run.done) << "the save: " << run.why;
        const Decoded got = Decode(run.out);
        EXPECT_EQ(plat::FileSaveStatus(got.status), c.status) << run.out;
        EXPECT_EQ(got.error, c.error) << std::strerror(got.error);
        struct stat after {};
        const bool there = ::lstat(file.c_str(), &after) == 0;
        ASSERT_EQ(there, c.outcome != NotCreated);
        EXPECT_EQ(FolderNames(home), there ? std::set<std::string>{"settings.cfg"} : std::set<std::string>{});
        if (!there) continue;
        EXPECT_EQ(Read(file), c.outcome == Kept ? old : bytes);
        EXPECT_EQ(after.st_mode & 07777, c.modeAfter) << std::oct << (after.st_mode & 07777);
        EXPECT_EQ(after.st_uid, uid(c.owner));
        EXPECT_EQ(after.st_gid, gid(c.groupAfter));
        // The file written into, or left, is the same file; a replaced one is new.
        EXPECT_EQ(after.st_ino == before.st_ino, c.outcome == Kept || c.outcome == WrittenInto);
    }
}

TEST_F(SafeFileTest, ANewFileGetsTheModeTheMaskAllows) {
    const mode_t mask = ::umask(027);
    const plat::FileSaveStatus st = plat::ReplaceFileContents(path_, "data");
    ::umask(mask);
    ASSERT_EQ(st, plat::FileSaveStatus::Ok);
    EXPECT_EQ(ModeOf(path_), 0640u);
}

// Two programs that save the same file at once: each save is whole, none fails
// for the other, and what is left is one of them.
TEST_F(SafeFileTest, ConcurrentSavesNeverShareATemporaryFile) {
    const std::string a(20000, 'a'), b(30000, 'b');
    Write(path_, a);
    std::atomic<int> failures{0};
    std::atomic<bool> torn{false};
    std::atomic<bool> saving{true};
    const auto saver = [&](const std::string& bytes) {
        for (int i = 0; i < 60; ++i)
            if (plat::ReplaceFileContents(path_, bytes) != plat::FileSaveStatus::Ok) ++failures;
    };
    std::thread reader([&] {
        while (saving) {
            const std::string now = Read(path_);
            if (now != a && now != b) torn = true;
        }
    });
    std::thread ta(saver, a), tb(saver, b);
    ta.join();
    tb.join();
    saving = false;
    reader.join();
    EXPECT_EQ(failures, 0);
    EXPECT_FALSE(torn);
    const std::string last = Read(path_);
    EXPECT_TRUE(last == a || last == b);
    EXPECT_EQ(FolderNames(dir_), std::set<std::string>{"settings.cfg"});
}

TEST_F(SafeFileTest, FolderThatIsAFileCannotTakeTheNewFile) {
    const fs::path notAFolder = dir_ / "plain";
    Write(notAFolder, "keep");
    EXPECT_EQ(plat::ReplaceFileContents((notAFolder / "x.cfg").string(), "data"),
              plat::FileSaveStatus::CannotCreate);
    EXPECT_EQ(Read(notAFolder), "keep");
}

TEST_F(SafeFileTest, WriteThatFailsHalfWayKeepsTheOldFileWhole) {
    Write(path_, "old settings");
    plat::FileSaveStatus st;
    {
        testsupport::FileSizeLimit limit(8);
        ASSERT_TRUE(limit.Active());
        st = plat::ReplaceFileContents(path_, std::string(100, 'n'));
    }

    EXPECT_EQ(st, plat::FileSaveStatus::CannotWrite);
    EXPECT_EQ(Read(path_), "old settings");
    EXPECT_EQ(FolderNames(dir_), std::set<std::string>{"settings.cfg"});
}

// An input-output error while a save writes into the file itself (a folder
// that takes no new file, on a disk that fails part way): before an old byte
// was written over, the file keeps its old bytes and times and the save says
// so (CannotWrite); once some were, it says the file may be damaged (Damaged).
TEST_F(SafeFileTest, AnInputOutputErrorPartWayTellsWhetherOldBytesWereWrittenOver) {
    using S = plat::FileSaveStatus;
    struct Case {
        const char* name;
        size_t oldSize, newSize;
        long long errorAfter;   // bytes the disk takes before it fails
        S status;
        size_t newBytes;        // the new bytes at the file's start afterwards (Damaged)
    };
    const Case cases[] = {
        {"in the part past the old end", 3000, 5000, 1000, S::CannotWrite, 0},
        {"at the first old byte", 3000, 5000, 2000, S::CannotWrite, 0},
        {"part way through the old bytes", 3000, 5000, 3000, S::Damaged, 1000},
        {"a shorter file, at its first byte", 5000, 3000, 0, S::CannotWrite, 0},
        {"a shorter file, part way", 5000, 3000, 1000, S::Damaged, 1000},
    };
    const std::string folder = fs::canonical(dir_).string();
    const struct timespec lastYear[2] = {{std::time(nullptr) - 365 * 86400, 0}, {std::time(nullptr) - 365 * 86400, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string old(c.oldSize, 'o'), bytes(c.newSize, 'n');
        Write(path_, old);
        ASSERT_EQ(::utimensat(AT_FDCWD, path_.c_str(), lastYear, 0), 0);
        struct stat was {};
        ASSERT_EQ(::stat(path_.c_str(), &was), 0);
        int error = -1;
        S st;
        {
            testsupport::FakeDisk disk(folder, {true, c.errorAfter});
            st = plat::ReplaceFileContents(path_, bytes, &error);
        }
        EXPECT_EQ(st, c.status);
        EXPECT_EQ(error, EIO) << std::strerror(error);
        const std::string now = Read(path_);
        EXPECT_EQ(FolderNames(dir_), std::set<std::string>{"settings.cfg"});
        if (c.status == S::CannotWrite) {
            EXPECT_TRUE(now == old) << "the file holds " << now.size() << " bytes, not the " << old.size() << " old ones";
            struct stat after {};
            ASSERT_EQ(::stat(path_.c_str(), &after), 0);
            EXPECT_EQ(after.st_mtim.tv_sec, was.st_mtim.tv_sec);
            EXPECT_EQ(after.st_ino, was.st_ino);
        } else {
            EXPECT_EQ(now.substr(0, c.newBytes + 1), bytes.substr(0, c.newBytes) + "o");
        }
    }
}

// What a program does at start: past the file-size limit a save is a write
// error, not the end of the process. Run in a child that sets the limit
// itself, with the signal's default action until the call.
TEST_F(SafeFileTest, AfterIgnoringTheSignalASaveOverTheSizeLimitIsAWriteError) {
    Write(path_, "old settings");
    std::signal(SIGXFSZ, SIG_DFL);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        plat::IgnoreFileSizeSignal();
        struct rlimit small {};
        ::getrlimit(RLIMIT_FSIZE, &small);
        small.rlim_cur = 8;
        if (::setrlimit(RLIMIT_FSIZE, &small) != 0) ::_exit(90);
        const plat::FileSaveStatus st = plat::ReplaceFileContents(path_, std::string(100, 'n'));
        ::_exit(st == plat::FileSaveStatus::CannotWrite ? 0 : 91);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Read(path_), "old settings");
    EXPECT_EQ(FolderNames(dir_), std::set<std::string>{"settings.cfg"});
}

TEST_F(SafeFileTest, RenameOntoAFolderFailsAndLeavesNothingBehind) {
    fs::create_directory(path_);
    EXPECT_EQ(plat::ReplaceFileContents(path_, "data"), plat::FileSaveStatus::CannotWrite);
    EXPECT_TRUE(fs::is_directory(path_));
    EXPECT_EQ(FolderNames(dir_), std::set<std::string>{"settings.cfg"});
}


// An ordinary user's save into the file itself (in a folder that takes no new
// file) on a small, nearly full disk of each kind a user may have. Where the
// file system writes a block over its old place (ext2, ext4, xfs, tmpfs) and
// the old bytes lie in blocks of the file's own, what fits, or makes the file
// shorter, is written whole. Where writing over them takes new blocks (btrfs
// copies every block it writes, xfs a block a reflinked copy shares, a hole
// takes a block anywhere), the save needs the room for all of the new contents
// and the margin. What does not fit fails with the reason before a byte is
// written and leaves the old bytes, the file's time and the disk's room exactly.
class InPlaceSave : public SafeFileTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(InPlaceSave, ThatFindsNoRoomLeavesTheOldBytes) {
    const std::string kind = GetParam();
    const std::optional<User> user = OrdinaryUser();
    if (!user) GTEST_SKIP() << "needs the user nobody to save as an ordinary user";
    const bool copies = kind.rfind("btrfs", 0) == 0;   // every block written is a new one
    using S = plat::FileSaveStatus;
    // Where the new contents fit: everywhere, only where the old bytes are
    // written over in place, nowhere.
    enum Fits { Everywhere, InPlace, Nowhere };
    struct Case {
        const char* name;
        size_t oldSize, newSize, room;
        bool reflinked;   // the old file shares its blocks with a copy
        bool hole;        // the old file has a hole in its middle
        Fits fits;
    };
    const size_t margin = size_t(plat::RoomNeeded(210000) - 210000);
    const Case cases[] = {
        {"a longer log than the room left", 210, 262144, 8192, false, false, Nowhere},
        {"a longer log whose part past the old end fits", 200000, 210000, 65536, false, false, InPlace},
        {"a shorter log on a full disk", 300000, 150000, 0, false, false, InPlace},
        {"a longer log with room for all of it and the margin", 200000, 210000, 210000 + margin + 65536, false, false,
         Everywhere},
        {"a log with a hole, on a full disk", 300000, 300000, 0, false, true, Nowhere},
        {"a reflinked copy, a shorter log on a full disk", 300000, 150000, 0, true, false, Nowhere},
        {"a reflinked copy whose part past the old end fits", 200000, 210000, 65536, true, false, Nowhere},
    };
    const auto text = [](char c, size_t n) {
        std::string s;
        for (size_t i = 0; i < n; ++i) s += i % 64 == 63 ? '\n' : char(c + i % 7);
        return s;
    };
    fs::permissions(dir_, fs::perms(0755));
    int laidOut = 0;
    std::string why;
    for (const Case& c : cases) {
        SCOPED_TRACE(kind + ": " + c.name);
        const fs::path place = dir_ / "place";
        fs::remove_all(place);
        fs::create_directory(place);
        SmallDisk disk(place, kind);
        if (!disk.Mounted()) {
            why = disk.Why();
            break;
        }
        const fs::path logs = disk.Root() / "logs", file = logs / "old.log";
        const std::string old = text('a', c.oldSize), bytes = text('N', c.newSize);
        fs::create_directory(logs);
        if (c.hole) {
            Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
            const size_t third = c.oldSize / 3;
            ASSERT_EQ(::pwrite(fd.Get(), old.data(), third, 0), ssize_t(third));
            ASSERT_EQ(::pwrite(fd.Get(), old.data() + 2 * third, old.size() - 2 * third, off_t(2 * third)),
                      ssize_t(old.size() - 2 * third));
        } else if (c.reflinked) {
            Write(disk.Root() / "copy.log", old);
            Fd from(::open((disk.Root() / "copy.log").c_str(), O_RDONLY | O_CLOEXEC));
            Fd to(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
            if (::ioctl(to.Get(), kReflink, from.Get()) != 0) {
                std::printf("[   NOTE   ] \"%s\" cannot be laid out on %s: it makes no reflinked copy\n", c.name,
                            kind.c_str());
                continue;
            }
        } else {
            Write(file, old);
        }
        const std::string before = c.hole ? Read(file) : old;   // a hole reads as zeros
        ASSERT_EQ(::chown(logs.c_str(), user->uid, user->gid), 0);
        ASSERT_EQ(::chown(file.c_str(), user->uid, user->gid), 0);
        fs::permissions(file, fs::perms(0644));
        fs::permissions(logs, fs::perms(0555));   // takes no new file
        ASSERT_TRUE(disk.LeaveRoom(c.room));
        ++laidOut;
        struct stat was {};
        ASSERT_EQ(::stat(file.c_str(), &was), 0);
        const unsigned long long room = disk.Free();
        const bool ok = c.fits == Everywhere || (c.fits == InPlace && !copies);

        const ChildRun run = InChild(
            [&] {
                int error = -1;
                const plat::FileSaveStatus st = plat::ReplaceFileContents(file.string(), bytes, &error);
                return Encode(int(st), error);
            },
            *user, logs, 60);
        if (!run.done && run.why.find("TMPDIR") != std::string::npos) GTEST_SKIP() << run.why;
        ASSERT_TRUE(run.done) << "the save: " << run.why;
        const Decoded got = Decode(run.out);
        EXPECT_EQ(plat::FileSaveStatus(got.status), ok ? S::Ok : S::CannotWrite);
        EXPECT_EQ(got.error, ok ? 0 : ENOSPC) << std::strerror(got.error);
        struct stat after {};
        ASSERT_EQ(::stat(file.c_str(), &after), 0);
        const std::string now = Read(file), want = ok ? bytes : before;
        EXPECT_TRUE(now == want) << "the file holds " << now.size() << " bytes, beginning with the "
                                 << (now.compare(0, 1, "N") == 0 ? "new" : "old") << " ones, not the " << want.size()
                                 << (ok ? " new ones" : " old ones");
        EXPECT_EQ(after.st_ino, was.st_ino);
        EXPECT_EQ(after.st_mode & 07777, 0644u);
        EXPECT_EQ(FolderNames(logs), std::set<std::string>{"old.log"});
        if (!ok) {
            EXPECT_EQ(disk.Free(), room) << "the room the save took is given back";
            EXPECT_EQ(after.st_mtim.tv_sec, was.st_mtim.tv_sec);
            EXPECT_EQ(after.st_mtim.tv_nsec, was.st_mtim.tv_nsec);
        }
    }
    if (laidOut == 0) GTEST_SKIP() << "no " << kind << " disk can be mounted here: " << why;
}

INSTANTIATE_TEST_SUITE_P(FileSystems, InPlaceSave,
                         ::testing::Values("ext2", "ext4", "xfs", "btrfs", "btrfs mixed", "tmpfs"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                             std::string name = p.param;
                             for (char& ch : name)
                                 if (ch == ' ') ch = '_';
                             return name;
                         });

// A file whose access ACL gives a user of its own rights keeps it through a save
// by root and by its ordinary owner, and the owning group gets no more than the
// ACL gave it: replaced where the ACL can go with it, written into where the new
// file could not have the old group. A file without an ACL in a folder whose
// default ACL names a user stays without one.
TEST_F(SafeFileTest, ASaveKeepsTheFilesAccessAclAndWidensNoAccess) {
    const std::optional<User> user = OrdinaryUser();
    if (::geteuid() != 0 || !user) GTEST_SKIP() << "needs root and the user nobody to lay the files out";
    // user 1234 may read and write, the owning group nothing; the group bits
    // show the mask.
    const std::string fileAcl = AclBytes({{kUserObj, 6, kNoId},
                                          {kUser, 6, 1234},
                                          {kGroupObj, 0, kNoId},
                                          {kMask, 6, kNoId},
                                          {kOther, 0, kNoId}});
    const std::string folderDefault = AclBytes({{kUserObj, 7, kNoId},
                                                {kUser, 7, 4321},
                                                {kGroupObj, 5, kNoId},
                                                {kMask, 7, kNoId},
                                                {kOther, 5, kNoId}});
    enum Outcome { Replaced, WrittenInto };
    struct Case {
        const char* name;
        bool byUser;        // saved by the ordinary user, who owns the file; else by root, who does
        bool rootsGroup;    // the file's group is root's, which the user is not in
        bool acl;           // the file has fileAcl
        bool defaultAcl;    // the folder has folderDefault
        unsigned mode;      // without the ACL
        Outcome outcome;
    };
    const Case cases[] = {
        {"a user entry, saved by root", false, false, true, false, 0600, Replaced},
        {"a user entry, saved by its ordinary owner", true, false, true, false, 0600, Replaced},
        {"a user entry, saved by its owner, who is not in its group", true, true, true, false, 0600, WrittenInto},
        {"no ACL in a folder whose default ACL names a user", false, false, false, true, 0640, Replaced},
        {"no ACL, a folder default ACL, saved by the ordinary owner", true, false, false, true, 0640, Replaced},
        {"a user entry of its own in such a folder", true, false, true, true, 0600, Replaced},
    };
    fs::permissions(dir_, fs::perms(0755));
    const fs::path folder = dir_ / "home";
    const fs::path file = folder / "settings.cfg";
    const std::string bytes = "new settings\r\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        fs::create_directory(folder);
        const uid_t owner = c.byUser ? user->uid : 0;
        ASSERT_EQ(::chown(folder.c_str(), owner, c.byUser ? user->gid : 0), 0);
        Write(file, "old settings");
        ASSERT_EQ(::chown(file.c_str(), owner, c.byUser && !c.rootsGroup ? user->gid : 0), 0);
        fs::permissions(file, fs::perms(c.mode));
        // The folder got its default ACL after the file was made.
        if ((c.acl && ::setxattr(file.c_str(), kAccessAcl, fileAcl.data(), fileAcl.size(), 0) != 0) ||
            (c.defaultAcl && ::setxattr(folder.c_str(), kDefaultAcl, folderDefault.data(), folderDefault.size(), 0) != 0))
            GTEST_SKIP() << "the file system of " << folder << " keeps no ACL: " << std::strerror(errno);
        const std::string acl = AclOf(file);
        ASSERT_EQ(acl.empty(), !c.acl);
        struct stat before {};
        ASSERT_EQ(::stat(file.c_str(), &before), 0);

        const ChildRun run = InChild(
            [&] {
                int error = -1;
                const plat::FileSaveStatus st = plat::ReplaceFileContents(file.string(), bytes, &error);
                return Encode(int(st), error);
            },
            c.byUser ? *user : User{}, folder, 60);
        if (!run.done && run.why.find("TMPDIR") != std::string::npos) GTEST_SKIP() << run.why;
        ASSERT_TRUE(run.done) << "the save: " << run.why;
        const Decoded got = Decode(run.out);
        EXPECT_EQ(plat::FileSaveStatus(got.status), plat::FileSaveStatus::Ok);
        EXPECT_EQ(got.error, 0) << std::strerror(got.error);
        EXPECT_EQ(Read(file), bytes);
        EXPECT_EQ(AclOf(file), acl) << "the ACL is not the old one";
        struct stat after {};
        ASSERT_EQ(::stat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777) << std::oct << (after.st_mode & 07777);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_EQ(after.st_ino == before.st_ino, c.outcome == WrittenInto);
        EXPECT_EQ(FolderNames(folder), std::set<std::string>{"settings.cfg"});
    }
}

// A settings file linked to a terminal that takes nothing: its user stopped its
// output with Ctrl+S, or its reader reads nothing while the contents are more
// than it holds. The save waits for it for its limit, then fails with the
// reason. Each save runs in a child process that is ended if it hangs.
TEST_F(SafeFileTest, ADeviceThatTakesNothingEndsTheSaveWithinItsLimit) {
    struct Case {
        const char* name;
        bool stopped;
        size_t size;
    };
    const Case cases[] = {
        {"a terminal whose output its user stopped with Ctrl+S", true, 200},
        {"a terminal whose reader reads nothing", false, size_t(4) << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Terminal terminal;
        ASSERT_FALSE(terminal.Device().empty());
        if (c.stopped) {
            ASSERT_TRUE(terminal.StopOutput()) << "the terminal's output did not stop";
        }
        fs::remove(path_);
        fs::create_symlink(terminal.Device(), path_);
        const std::string bytes(c.size, 'n');
        const ChildRun run = InChild(
            [&] {
                using Clock = std::chrono::steady_clock;
                const Clock::time_point start = Clock::now();
                int error = -1;
                const plat::FileSaveStatus st = plat::ReplaceFileContents(path_, bytes, &error);
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
                return Encode(int(st), error, std::to_string(ms));
            },
            User{}, dir_, 40);
        ASSERT_TRUE(run.done) << "the save: " << run.why;
        const Decoded got = Decode(run.out);
        EXPECT_EQ(plat::FileSaveStatus(got.status), plat::FileSaveStatus::CannotWrite);
        EXPECT_EQ(got.error, ETIMEDOUT) << std::strerror(got.error);
        const long ms = std::atol(got.bytes.c_str());
        EXPECT_GE(ms, plat::kDeviceWriteLimitMs) << "it gave up before its limit";
        EXPECT_LT(ms, plat::kDeviceWriteLimitMs + 20000);
        EXPECT_EQ(LinkTarget(path_), terminal.Device());
    }
}

}  // namespace
