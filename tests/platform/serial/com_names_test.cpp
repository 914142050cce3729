// COM-name mapping and the port factory.
#include <gtest/gtest.h>

#include "platform/serial/fake_port.h"
#include "platform/serial/serial.h"
#include "serial_test_util.h"

using namespace plat;
using plat::testutil::ScopedEnv;
using plat::testutil::TempDir;

// COMPORT_DIR wins when set and not empty; otherwise the folder is .config/comports under HOME.
// Each block sets its variables only for itself.
TEST(ComPortFolder, IsComportDirElseTheUsersConfigFolder) {
    {
        ScopedEnv dir("COMPORT_DIR", "/some/where");
        EXPECT_EQ(ComPortFolder(), "/some/where");
    }
    {
        ScopedEnv dir("COMPORT_DIR", std::nullopt);
        ScopedEnv home("HOME", "/home/tester");
        EXPECT_EQ(ComPortFolder(), "/home/tester/.config/comports");
    }
    {
        ScopedEnv dir("COMPORT_DIR", "");   // empty counts as unset
        ScopedEnv home("HOME", "/h");
        EXPECT_EQ(ComPortFolder(), "/h/.config/comports");
    }
}

// Names are matched without regard to case and looked up upper case in the folder; with no entry,
// COMn maps to /dev/ttyS with n minus 1, e.g. COM10 to /dev/ttyS9.
TEST(ComDevicePath, MapsNamesThroughThePortFolder) {
    TempDir folder;
    ASSERT_FALSE(folder.path().empty());
    ASSERT_TRUE(folder.Link("COM4", "/dev/null"));
    ASSERT_TRUE(folder.Link("COM12", "/dev/does-not-exist"));   // dangling: mapped, opening fails
    ASSERT_TRUE(folder.Link("com6", "/dev/null"));              // entries are upper case only
    // COM6 gives /dev/ttyS5 even though a com6 entry exists, as that entry is not upper case.
    ScopedEnv dir("COMPORT_DIR", folder.path());
    const std::string f = folder.path();

    struct Case {
        const char* name;
        std::string path;
    };
    // Only COM followed by a plain decimal from 1 up, with no leading zero, sign, space or path,
    // is mapped; AUTO, paths and a number too long to hold all give an empty string.
    const Case cases[] = {
        {"COM4", f + "/COM4"},
        {"com4", f + "/COM4"},
        {"Com4", f + "/COM4"},
        {"cOM4", f + "/COM4"},
        {"COM12", f + "/COM12"},
        {"COM1", "/dev/ttyS0"},
        {"com3", "/dev/ttyS2"},
        {"COM6", "/dev/ttyS5"},
        {"com6", "/dev/ttyS5"},
        {"COM10", "/dev/ttyS9"},
        {"COM256", "/dev/ttyS255"},
        {"AUTO", ""},
        {"auto", ""},
        {"COM0", ""},
        {"COM00", ""},
        {"COM01", ""},
        {"COM1x", ""},
        {"COM-1", ""},
        {"COM+1", ""},
        {"COM", ""},
        {"CO1", ""},
        {"LPT1", ""},
        {" COM1", ""},
        {"COM1 ", ""},
        {"COM 1", ""},
        {"../x", ""},
        {"../COM1", ""},
        {"COM1/../../etc/passwd", ""},
        {"/dev/tty", ""},
        {"/dev/ttyS0", ""},
        {"", ""},
        {"COM99999999999999999999", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ComDevicePath(c.name), c.path) << "name '" << c.name << "'";
}

// A folder lacking the entry, or no folder at all, still falls back to /dev/ttyS.
TEST(ComDevicePath, WithoutAFolderEntryFallsBackToTtyS) {
    TempDir empty;
    ScopedEnv dir("COMPORT_DIR", empty.path());
    EXPECT_EQ(ComDevicePath("COM1"), "/dev/ttyS0");
    ScopedEnv dir2("COMPORT_DIR", "/nonexistent/folder");
    EXPECT_EQ(ComDevicePath("COM2"), "/dev/ttyS1");
}

TEST(TtyPortOpen, FailsForBadNamesAndMissingDevices) {
    TempDir folder;
    ASSERT_TRUE(folder.Link("COM7", "/dev/does-not-exist"));
    ASSERT_TRUE(folder.Link("COM8", "/etc/hostname"));   // exists, but no tty
    ScopedEnv dir("COMPORT_DIR", folder.path());
    auto port = MakeTtyPort();
    for (const char* name : {"AUTO", "COM0", "COM1x", "../x", "/dev/tty", "", "COM7", "COM8",
                             "COM250"}) {
        // A link to a missing device or to a file that is no tty fails to open just like a refused
        // name.
        EXPECT_FALSE(port->Open(name)) << name;
        EXPECT_FALSE(port->IsOpen()) << name;
    }
    uint8_t b = 0x55;
    EXPECT_EQ(port->Write(&b, 1, 10), IoResult::Failed);
    size_t got = 99;
    // Read on a port that is not open fails and still sets got to 0.
    EXPECT_EQ(port->Read(&b, 1, &got, 10, 10), IoResult::Failed);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(port->WaitReadable(10), IoResult::Failed);
    EXPECT_EQ(port->InQueue(), 0);
    EXPECT_FALSE(port->SetBaud(10400));
    EXPECT_FALSE(port->SetBreak(true));
    // These return nothing and must merely not crash on a port that is not open.
    port->SetDtr(true);
    port->Purge();
    port->Drain();
    port->Close();
}

TEST(SerialFactory, DefaultsToTtyPortAndCanBeReplaced) {
    auto def = MakeSerialPort();
    ASSERT_TRUE(def);
    EXPECT_EQ(dynamic_cast<FakePort*>(def.get()), nullptr);

    FakePort* made = nullptr;
    // SetSerialFactory replaces what MakeSerialPort builds; made records the fake so the test can
    // check it is the very object returned.
    SetSerialFactory([&made] {
        auto p = std::make_unique<FakePort>();
        made = p.get();
        return std::unique_ptr<SerialPort>(std::move(p));
    });
    auto fake = MakeSerialPort();
    EXPECT_EQ(fake.get(), made);
    EXPECT_NE(dynamic_cast<FakePort*>(fake.get()), nullptr);

    // An empty function restores the default tty port.
    SetSerialFactory({});
    auto back = MakeSerialPort();
    EXPECT_EQ(dynamic_cast<FakePort*>(back.get()), nullptr);
}
