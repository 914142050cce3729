// Simulated K-line peer on a pseudo-terminal: the adapter's echo and the units
// that answer, as the tester program sees them on its serial port.
//
// Every byte the tester writes is echoed as it comes, as an adapter echoes the
// bytes as they go over the line: never held back to be joined with bytes that
// follow. Bytes are collected until they form a frame
// [80+n][target][source][data][sum] or [80][target][source][len][data][sum];
// after the unit's delay its answer frames follow. Bytes that form no frame are
// dropped: a frame with a wrong sum or without data at once, anything else once
// the line has been quiet for kGapMs.
//
// Wake-up: 0xF0 arriving while the line is below 1000 baud, or was since the
// peer last read (the rate is looked at every few milliseconds), is a wake-up
// byte; so is one arriving right after the peer was held up too long to look,
// for as long as a tester's slow phase lasts. It has been on the line by the
// time it comes: its echo goes back at once, behind what the line carried
// before it and well before the frame that follows it. A startCommunication
// frame (service 81) without such a byte before it was woken by a break, which
// the adapter echoes as one byte ahead of the frame: the echo of a frame that
// may be one is held until its service id shows (a few milliseconds).
//
// Everything goes back in the order of the line: a late hand-over (knob
// echolate) holds up what follows as well, never letting it overtake.
//
// Stray bytes (knob stray) are on the line too: a unit receiving a frame
// when one comes gets it inside that frame, finds the frame spoilt and keeps
// silent; so it does with a frame that begins less than kGapMs after one.
// Between frames, with the line quiet that long after it, a unit takes no
// notice of a stray byte.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/kline/kline_script.h"

namespace kline {

struct Arrival {
    enum class Kind { Frame, Wakeup, Garbage };
    Kind kind = Kind::Frame;
    std::vector<uint8_t> bytes;
    std::chrono::steady_clock::time_point time;  // when the last byte came
    // Line rate when the first byte came; of a wake-up byte, the slow rate
    // seen, or 0 when the peer was held up too long to see it (kline_sim.cpp).
    int baud = 0;
    bool afterWakeup = false;                    // Frame: a wake-up byte came before it
    bool spoilt = false;                         // Frame: a stray byte came inside it or just ahead (no answer)
    bool ignored = false;                        // Frame: the unit was busy (knob busy; no answer)
    bool lost = false;                           // Frame: the unit never got it (knob lose; no answer)
    // The longest time the peer could not look at the rate within a tester's
    // slow phase before the byte came, and when that time ended (zero when
    // none was that long).
    std::chrono::steady_clock::duration blind{};
    std::chrono::steady_clock::time_point blindEnd{};
    // Its place among all the peer received since it began, from 0 (Clear
    // does not count anew): what a Departure names as the frame it answers.
    size_t number = 0;
};

// Bytes the peer put out in one write, as scheduled: an echo, an answer or a
// part of one. Writes due at one moment go out back to back; a later due time
// is a pause on the line.
struct Departure {
    std::vector<uint8_t> bytes;
    std::chrono::steady_clock::time_point due;   // not written before this
    // The peer's own record of what the bytes are: an echo or stray bytes
    // (-1), or frames of a unit's answer to the frame it received as
    // Arrival::number `answers` (its "7F sid 78" frames, the answer, or the
    // answer sent again by knob twice: repeat).
    long long answers = -1;
    bool repeat = false;
};

class KLineSim {
public:
    static constexpr int kGapMs = 30;
    // How long a tester's slow phase lasts before its wake-up byte at most: a
    // time the peer could not look at the rate counts only within it.
    static constexpr int kSlowPhaseMs = 60;

    // Opens the pseudo-terminal and starts answering (no units yet).
    // Throws std::system_error.
    KLineSim();
    ~KLineSim();
    KLineSim(const KLineSim&) = delete;
    KLineSim& operator=(const KLineSim&) = delete;

    const std::string& SlavePath() const;

    // Makes dir/name a symbolic link to the slave, replacing an old link there;
    // removed again by Stop. Returns the link's path. Throws std::system_error.
    std::string MapAs(const std::string& dir, const std::string& name);

    // Replace the units and the knobs. Throw ScriptError.
    void LoadScriptFile(const std::string& path);
    void LoadScriptText(const std::string& text, const std::string& origin = "<text>");
    void SetScript(Script script);

    void SetKnobs(const Knobs& knobs);
    Knobs GetKnobs() const;
    // A register of the script as the answers so far have left it.
    std::optional<uint8_t> Register(const std::string& name) const;

    // The security setting of the units with 'keycheck': a text file of
    // "name = value" lines (decimal or 0x-hexadecimal), read at each request:
    //   limit, addend, mask   the key is the seed (S3 first) shifted left once
    //                         per pass, XORed with mask after a 1 bit falls out;
    //                         R + addend passes when R < limit, else none
    //   params                optional: the eight bytes the seed request must
    //                         carry after R (7F 27 12 otherwise)
    // Without a usable setting every key is refused (7F 27 35).
    void SetSecuritySetting(const std::string& path);

    // Keeps the peer from looking at the line for ms, as a loaded machine
    // holds its thread up; returns once it looks again.
    void HoldUp(std::chrono::milliseconds ms);

    std::vector<Arrival> Received() const;
    // What the peer wrote or has still to write, in the order of the line
    // (by due time); recorded before the bytes go out.
    std::vector<Departure> Departures() const;
    // Forgets what was received and sent.
    void Clear();

    // Ends the thread, removes the links, closes the pseudo-terminal. Also done
    // by the destructor.
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kline
