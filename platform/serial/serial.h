// Serial port on termios, with COM-name mapping and a replaceable factory so
// that tests can put a fake port in place of the device.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/sys/sync.h"

namespace plat {

enum class IoResult { Ok, Failed, TimedOut, Stopped };

class SerialPort {
public:
    virtual ~SerialPort() = default;
    // Opens a COM name ("COM1" .. "COMn", any case) through the port folder.
    // Exclusive, O_NOCTTY, raw 8N1, no flow control, 9600 baud until SetBaud.
    // A failed open leaves its reason in OpenError().
    virtual bool Open(const std::string& comName) = 0;
    // Why the last Open failed, for the user: the COM name, the device and the
    // system's error text, with a hint where one helps (the group dialout for
    // a permission error). Empty after a successful open and for ports that
    // give no reason.
    virtual std::string OpenError() const { return {}; }
    // The system's error number of the last failed Open (0: none or not known),
    // for programs that word the reason in their own language.
    virtual int OpenErrno() const { return 0; }
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    virtual bool SetBaud(int baud) = 0;           // any rate (termios2)
    virtual int Baud() const = 0;
    // DTR/RTS; failures on devices without the lines (pseudo-terminals) ignored.
    virtual void SetDtr(bool on) = 0;
    virtual void SetRts(bool on) = 0;
    virtual bool SetBreak(bool on) = 0;
    // Writes all n bytes within timeoutMs.
    // Ok, TimedOut (not all bytes went out in time) or Failed (closed, device error).
    virtual IoResult Write(const uint8_t* data, size_t n, int timeoutMs) = 0;
    // The same, broken off by a stop request: Stopped when the stop came before
    // all bytes went out (some may have). Ports that cannot wait in slices look
    // at the token only before they start.
    virtual IoResult Write(const uint8_t* data, size_t n, int timeoutMs, const StopToken* stop);
    // Waits until at least one byte can be read (the received-character event).
    virtual IoResult WaitReadable(int timeoutMs, const StopToken* stop = nullptr) = 0;
    // A device that hung up (unplugged, the far end of a pseudo-terminal
    // closed) or reports an error fails every wait and read from then on.
    // Reads up to n bytes: ends when n arrived, when interByteMs passed without
    // a byte after the first one, or when totalMs passed. *got receives the count.
    // Ok with *got > 0 bytes; TimedOut when none came; Stopped (*got: bytes so
    // far) when the stop request came first; Failed when closed or the device
    // hung up or failed before any byte. interByteMs < 0: no inter-byte limit;
    // totalMs < 0: no total limit. Timed waits without a stop token use no
    // slicing; with one, the token is looked at every 5 ms at most (also in
    // WaitReadable and Write).
    // The inter-byte time runs from when the bytes were handed over, not from
    // when they came on the line: a busy machine or a USB adapter's latency
    // stretches it, so a read of a known length is better made without it.
    virtual IoResult Read(uint8_t* data, size_t n, size_t* got, int interByteMs, int totalMs,
                          const StopToken* stop = nullptr) = 0;
    virtual int InQueue() = 0;                   // bytes waiting to be read
    virtual void Purge() = 0;                    // drops both queues
    // Drops only the bytes received and not yet read; what was written still
    // goes out. On a pseudo-terminal or a USB adapter a byte can still be on
    // its way after Drain, and a purge of both queues would drop it.
    virtual void PurgeInput() = 0;
    virtual void Drain() = 0;                    // waits until output left
};

// The device path a COM name maps to: the entry COMn of the port folder
// ($COMPORT_DIR, else ~/.config/comports), else /dev/ttyS(n-1).
// Empty when the name is not COMn with n >= 1.
std::string ComDevicePath(const std::string& comName);
std::string ComPortFolder();

// A COM port's device as the reasons of a failed open name it: its path and,
// for an entry of the port folder that is a link, " -> " and the link's
// target (*mapped then true).
std::string ComDeviceText(const std::string& path, bool* mapped);

// The reason text of a failed open (see SerialPort::OpenError): comName, the
// device path it maps to (with a link's target) and the errno value err.
std::string OpenFailureText(const std::string& comName, const std::string& path, int err);

// A termios port. A failed Open also writes its reason on standard error.
std::unique_ptr<SerialPort> MakeTtyPort();

// The factory the programs use to make their ports; tests replace it.
using SerialFactory = std::function<std::unique_ptr<SerialPort>()>;
void SetSerialFactory(SerialFactory f);   // empty: back to MakeTtyPort
std::unique_ptr<SerialPort> MakeSerialPort();

}  // namespace plat
