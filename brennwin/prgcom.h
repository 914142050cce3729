// The COM port and the command protocol of the programmer.
//
// Every device operation fills the ProgrammerState (operation code, address range, chip
// parameters), calls ExecCommand and then exchanges data blocks and replies with the routines
// of ProgrammerLink. Everything runs on the user-interface thread; every wait for the
// programmer (a reply, a data block, a pause) lets the window process its messages through
// the ProcessMessages hook at least every kWaitSliceMs.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/serial/serial.h"

namespace brenn {

class ChipBuffer;

enum OperationCode : std::uint8_t {
    OpSelectType = 0,
    OpRead = 1,
    OpProgram = 2,
    OpLockBits = 3,
    OpSetSpeed = 4,
    OpErase = 5,
    OpBlankCheck = 6,
    OpReadId = 7,
    OpTestRam = 8,
    OpSdpOff = 9,
    OpSetBootLock = 10,
    OpReadBootLock = 11,
    OpVersion = 12,
    OpSwitchFirmware = 13,
};

// Values of ProgrammerState::Result (0 is success).
enum ResultCode : int {
    ResOk = 0,
    ResReadFailed = -1,
    ResReadShort = -2,
    ResNoAck = 1,
    ResBlockNotAcked = 2,
    ResNoBlockReply = 3,
    ResProgramError = 5,
    ResNoStartReply = 6,
    ResNotBlank = 8,
    ResCancelled = 9,
    ResHexFormat = 10,
    ResVerifyMismatch = 15,
    ResRetryBlock = 16,
    ResBadSum = 55,
    ResReadNotAcked = 66,
    ResBufferEmpty = 99,
};

// Programmer models.
enum ProgrammerModel : int { ModelProPlus = 3, Model02 = 4, Model32 = 5 };

// Program-wide state of the programmer and of the current chip (one instance, zero at start).
struct ProgrammerState {
    int Language = 0;          // 0 Russian, 1 English
    int DemoMode = 0;
    std::uint16_t PortIndex = 0;
    int SpeedIndex = 0;
    int PortFailed = 0;
    int ActualBaud = 0;
    int Model = 0;
    int Result = 0;
    int CancelRequested = 0;
    std::uint8_t Operation = 0;
    std::uint8_t Algorithm = 0;
    std::uint8_t VppCode = 0;
    std::uint8_t VccCode = 0;
    std::uint8_t PulseCode = 0;
    std::uint8_t ChipClass = 0;
    int SubVariant = 0;
    int AdapterCode = 0;
    int TypeOption = 0;
    int AlgOption1 = 0;
    int AlgOption2 = 0;
    int AlgOption3 = 0;
    int LowVoltage = 0;
    int DeviceArea = 0;
    int DataWidth = 8;
    int DeviceSize = 0;
    int TransferStart = 0;
    int TransferEnd = 0;
    int LockBitSelect = 0;
    std::uint8_t AvrArgByte = 0;
    std::uint8_t AvrFuseByte = 0;
    std::array<std::uint8_t, 2048> FrameBuffer{};
    std::array<std::uint8_t, 7> ReplyBuffer{};
    int ReplyLength = 0;
    int LastReadCount = 0;

    // The applied chip (chip selection copies these from its type).
    int CurrentType = 1;
    int CatalogueMode = 0;
    int CatalogueRow = 0;
    std::string ChipName;
    int SizeDivisor = 1;
    int HighBits = 0;
    int TypeWidth = 8;
    std::uint8_t CanProgram = 0, CanErase = 0, CanVerify = 0, CanLockBits = 0, CanTestRam = 0,
                 CanChangeParams = 0, CanRead = 0, CanBlankCheck = 0, CanReadId = 0, SlowWrite = 0,
                 CanDisableSdp = 0, CanSetBootLock = 0, VerifyEachBlock = 0, CanReadBootLock = 0,
                 Reserved = 0;
    // AVR: lock, fuse low, fuse high, extended fuse, calibration byte (only a read changes it).
    std::array<std::uint8_t, 5> FuseBytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
};

// Baud rate of a speed index: 0 9600, 1 57600, 2 115200, 4 230400, other 460800.
int SpeedBaud(int speedIndex);

// True when a transfer of n addresses carries 2n bytes.
bool WordWideTransfer(int algorithm, int dataWidth);

// Builds the 10-byte command frame from the state (a VppCode of 3 of the memory classes is
// replaced by 0 in the state as well).
std::array<std::uint8_t, 10> BuildCommandFrame(ProgrammerState& st);

// Text of exactly `digits` upper-case hex digits of value (higher digits dropped).
std::string HexStr(long long value, int digits);
// Reads a hex text padded on the left to six characters; error 1 at the first bad character
// (value keeps the digits read before it). Only the first six characters are read.
void HexVal(const std::string& text, int& value, int& error);

// The port and the exchange primitives. Holds the state and buffer by reference.
class ProgrammerLink {
public:
    ProgrammerLink(ProgrammerState& st, ChipBuffer& buf);
    ~ProgrammerLink();

    // Lets the window process pending messages during waits (no-op when empty).
    std::function<void()> ProcessMessages;

    int OpenCom(int portIndex);
    int ComWrite(const std::uint8_t* bytes, int count, int offset);
    int ComRead(std::uint8_t* buffer, int count, int offset);
    int ComClose();
    void ComReopen();
    int GetAck();
    int SendByte(std::uint8_t b);
    int SendCommand();
    int ExecCommand();
    int WriteBlock(int blockIndex, int offset, int count);
    int WriteBlockRetry(int blockIndex, int offset, int count);
    // Receives a reply block; at most destCapacity bytes go to dest, the length tells all.
    int ReadReply(std::uint8_t* dest, int destCapacity, int& length);
    int ReadReplyRetry(std::uint8_t* dest, int destCapacity, int& length, int attempts);
    // Reply into ReplyBuffer.
    int ReadReplyRetry(int attempts) {
        return ReadReplyRetry(st_.ReplyBuffer.data(), static_cast<int>(st_.ReplyBuffer.size()),
                              st_.ReplyLength, attempts);
    }
    int ReadData(int blockIndex);
    int ReadDataRetry(int blockIndex);
    int ReadStatus(std::uint8_t& b);
    void DelayMs(int ms);

    bool PortOpen() const { return port_ && port_->IsOpen(); }
    plat::SerialPort* Port() { return port_.get(); }

    // Read time-outs of the port: interval 500 ms, total 2 ms per byte plus 500 ms.
    static constexpr int kIntervalMs = 500;
    static constexpr int kTotalBaseMs = 500;
    static constexpr int kTotalPerByteMs = 2;
    // Longest wait on the port before the window's messages are processed again.
    static constexpr int kWaitSliceMs = 20;
    // In demo mode every exchange is this short pause and a success: no port I/O, a reply is
    // the single byte 0x55 and a bulk read delivers no data.
    static constexpr int kDemoPauseUs = 500;
    // Before a command, the longest wait for an answer that the programmer still owes (it
    // acknowledged a command and then stayed silent, as while it erases a chip), and the
    // longest time the rest of an abandoned answer is read away (a whole data block at 9600
    // baud with its time-outs).
    static constexpr int kLateAnswerMs = 5000;
    static constexpr int kSettleMaxMs = 5000;

private:
    // Before a command: after an exchange that ended without its whole answer reads away
    // whatever still comes until the line has been quiet for kIntervalMs (or, for an answer
    // still owed, kLateAnswerMs at first); then drops every byte received so far, so that a
    // command never reads an earlier answer. Nothing written is dropped.
    void ClearInput();
    // The first read of an answer got nothing: the programmer may still be working on it.
    void NoAnswerYet() { answerOwed_ = true; }
    std::uint8_t* BlockBytes(int blockIndex, int& room);
    bool unsettled_ = false;   // an answer may still be (partly) on its way
    bool answerOwed_ = false;  // ... and not one byte of it has come
    ProgrammerState& st_;
    ChipBuffer& buf_;
    std::unique_ptr<plat::SerialPort> port_;
    static void DemoPause();
};

}  // namespace brenn
