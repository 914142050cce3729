// A simulated programmer with a chip inside, speaking the programmer's command protocol.
//
// Tests talk to it in process (SimPort) or on a pseudo-terminal (the programmer-sim tool
// that `tools/run brennwin --sim` starts). It needs no earlier select command: every
// command carries its own algorithm. The chip starts erased (0xFF) and remembers what is
// programmed; the knobs make it report mismatches, erase slowly, lose acknowledgements,
// send bad sums or break an answer off and send its rest late. Like the programmer it waits
// for the host's answer (0x55, or 0x01 for a resend) after every reply and data block, and
// takes whatever byte comes then as that answer.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/serial/serial.h"

namespace brenn {

class ProgrammerSim {
public:
    using Clock = std::chrono::steady_clock;

    struct Knobs {
        int lostAcks = 0;         // the next n command frames are ignored (no acknowledgement)
        int badSums = 0;          // the next n data blocks or replies go out with a wrong sum
        int eraseDelayMs = 0;     // an erase answers after this time
        std::int64_t failByte = -1;  // byte position that programs wrong (bit 0 stays set)
        std::uint8_t version = 0x10;
        std::vector<std::uint8_t> id{0x01, 0x10, 0x05};  // identification bytes (AVR: the signature)
        std::uint16_t picDeviceId = 0x0560;                // PIC16 device ID (configuration word 6)
        std::uint8_t calibration = 0xA4;                   // AVR calibration byte
        int replyDelayMs = 0;     // every reply and data block waits this long first
        int lineBaud = 0;         // answer bytes leave one by one at this line rate (0: at once)
        // Bytes take their time on the line both ways, at the rate of the programmer's speed
        // (the speed command switches it) or at lineBaud when that is set. (On the
        // pseudo-terminal; in process the answers only.)
        bool lineTime = false;
        // The next reply or data block stops after this many bytes (its length byte counted)
        // and sends the rest stallMs later; once.
        int stallAfter = -1;
        int stallMs = 0;
        // The next n lock-bit or fuse writes do not take: the bits stay as they were and the
        // programmer answers 0x00 instead of 0x55.
        int failedLockWrites = 0;
    };

    // What the host sent, one entry per command frame (for tests).
    struct Command {
        std::vector<std::uint8_t> frame;
        Clock::time_point time;
    };

    ProgrammerSim();

    // Bytes from the host. Answers are queued with the time they become readable.
    void Feed(const std::uint8_t* data, std::size_t n);
    // Takes up to n answer bytes ready by now.
    std::size_t Take(std::uint8_t* out, std::size_t n);
    // Time at which the next answer byte is ready; false when none is queued.
    bool NextReady(Clock::time_point& t) const;
    std::size_t Pending() const;
    // Drops the answer bytes sent by now (what a purge of the host's port drops); bytes the
    // programmer sends later still come.
    void DropOutput();

    void SetKnobs(const Knobs& k);
    Knobs GetKnobs() const;

    // Chip contents (byte positions; word-wide chips hold each word high byte first).
    std::vector<std::uint8_t> Memory(std::size_t from, std::size_t n) const;
    void SetMemory(std::size_t from, const std::vector<std::uint8_t>& bytes);
    void EraseChip();

    std::vector<Command> Commands() const;
    std::vector<std::uint8_t> RawReceived() const;
    void ClearLog();
    // Bytes other than 0x55 or 0x01 that came where the programmer waited for the host's
    // answer (since the last ClearLog). Each ended that exchange; when the byte was the first
    // one of the host's next command, that command was lost.
    int WrongAnswers() const;
    // With the line time knob: the rate of the line to the programmer.
    int LineBaud() const;
    bool LineTime() const;
    int SpeedIndex() const;
    int LockBits() const;
    // AVR lock, fuse low, fuse high and extended fuse bytes of the chip.
    std::array<std::uint8_t, 4> AvrFuses() const;
    void SetAvrFuses(const std::array<std::uint8_t, 4>& f);
    // PIC18 configuration bytes start here.
    static constexpr int kPic18Config = 0x300000;
    int Algorithm() const;
    bool Busy() const;   // in the middle of an exchange

private:
    enum class State { Command, AwaitAnswer, ChunkLength, ChunkData, ChunkSum };
    void ResetIfIdle(Clock::time_point now);
    void Queue(const std::vector<std::uint8_t>& bytes, int delayMs = 0);
    void QueuePacket(const std::vector<std::uint8_t>& data, bool raw, State next, int delayMs = 0);
    void OnFrame(const std::uint8_t* f);
    void OnChunk();
    std::uint8_t ReadByteAt(std::size_t pos) const;
    static bool IsWordWide(int alg, std::size_t area);
    static bool IsWordMemory(int alg);
    static bool IsPic14HighByte(int alg, std::size_t pos);
    static bool IsAvrAlgorithm(int alg);
    std::uint8_t IdByte(int address) const;
    std::uint8_t ReadCell(int alg, std::size_t pos) const;

    mutable std::mutex mx_;
    Knobs knobs_;
    State state_ = State::Command;
    std::vector<std::uint8_t> in_;
    std::deque<std::pair<Clock::time_point, std::uint8_t>> out_;
    std::vector<std::uint8_t> lastPacket_;   // resent on a negative answer
    State afterAnswer_ = State::Command;
    Clock::time_point lastByte_{};
    std::map<std::size_t, std::uint8_t> mem_;  // programmed cells; others read 0xFF
    std::vector<Command> log_;
    std::vector<std::uint8_t> raw_;
    int wrongAnswers_ = 0;
    int speed_ = 0;
    int lock_ = 0;
    int alg_ = 0;
    int cls_ = 0;   // 0 memory, 4 serial EEPROM, 5 PIC/AVR
    std::array<std::uint8_t, 4> fuse_{0xFF, 0xE1, 0xD9, 0xFF};  // AVR lock, low, high, extended
    int progAlg_ = 0;
    // Programming run.
    std::size_t progPos_ = 0;
    std::size_t progLeft_ = 0;
    int chunkLen_ = 0;
    std::vector<std::uint8_t> chunk_;
};

// An in-process port connected to a ProgrammerSim. With a line rate set it takes the time
// the bytes would take on the line (used by the bench); otherwise it answers at once.
class SimPort : public plat::SerialPort {
public:
    explicit SimPort(std::shared_ptr<ProgrammerSim> sim, bool modelLineTime = false);
    bool Open(const std::string&) override;
    void Close() override;
    bool IsOpen() const override { return open_; }
    bool SetBaud(int baud) override;
    int Baud() const override { return baud_; }
    void SetDtr(bool) override {}
    void SetRts(bool) override {}
    bool SetBreak(bool) override { return true; }
    plat::IoResult Write(const std::uint8_t* data, std::size_t n, int timeoutMs) override;
    plat::IoResult WaitReadable(int timeoutMs, const plat::StopToken* stop) override;
    plat::IoResult Read(std::uint8_t* data, std::size_t n, std::size_t* got, int interByteMs, int totalMs,
                        const plat::StopToken* stop) override;
    int InQueue() override;
    void Purge() override;
    void PurgeInput() override;
    void Drain() override {}

    // Total line time the bytes took (modelled), in microseconds.
    long long LineTimeUs() const { return lineUs_; }
    std::shared_ptr<ProgrammerSim> Sim() const { return sim_; }

private:
    void LineDelay(std::size_t bytes);
    std::shared_ptr<ProgrammerSim> sim_;
    bool model_;
    bool open_ = false;
    int baud_ = 9600;
    long long lineUs_ = 0;
    ProgrammerSim::Clock::time_point lineFree_{};
};

}  // namespace brenn
