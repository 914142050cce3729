// Scenario of the simulated K-line peer: the units on the line, what they
// answer, and how the line misbehaves. Read from plain text:
//
//   # comment to the end of the line
//   noecho                  knob lines: before the first unit, for the whole line
//   delay 10                before the first unit: answer delay of every unit (ms)
//   unit 10                 a unit at address 0x10; the lines below are its own
//   delay 25                this unit's answer delay (ms)
//   delay 260 300           an answer delay that varies from one answer to the
//                           next, from 260 to 300 ms
//   81 -> C1 EF 8F          request data -> answer data (the sim frames it)
//   21 01 -> 61 01 00 | 61 01 01     '|' separates answer frames sent in order
//   82 ->                   matched, but no answer
//   * -> 7F ?? 11           any other request; '??' is the request's service id
//   keycheck                this unit answers securityAccess sendKey [27 02 K3..K0]
//                           itself (KLineSim::SetSecuritySetting)
//
// Bytes are hex. A request line matches request data beginning with its bytes;
// the longest match wins, '*' when none does; without either the unit keeps
// silent, as does an address without a unit. Any unit at any address is
// scripted this way; a unit that answers at several addresses is one unit
// line per address.
//
// Answers that follow what the tester wrote before, and answers that change:
//
//   var lock 00             a register of the car, 00 at the start (a register
//                           used without 'var' starts at 00); registers are
//                           shared by every unit of the script
//   3B 30 @lock -> 7B 30    '@name' in a request: any byte, kept in the register
//   21 30 -> 61 30 $lock    '$name' in an answer: the register's value
//   3B D7 19 -> 7B D7 ; pax = 02      after the answer: the register set ...
//   3B 31 55 -> 7B 31 ; cfg |= 01     ... or bits set (|=) or kept (&=)
//   21 C2 -> 61 C2 10 ~ 61 C2 20      '~' separates answers given in turn
//
// Captures are taken before the answer is made and assignments made after it.
//
// Knob lines: silent, noecho, wrongecho, noanswer, lowformat, atonce,
// busy [FRAMES], pending N [GAP_MS], pending resend GAP_MS, split K GAP_MS,
// foreign HH, overlong N, delay MS, echolate MS|next, late HH HH ... (once per
// request; several lines allowed), late gap MS, behind HH HH ... (likewise),
// slow MS HH HH ... (likewise), slow MS (every re-send), stray every MS
// [HH ...], stray behind N HH ..., stray echo N HH ..., twice MS, lose N,
// stall EVERY_MS FOR_MS.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kline {

// How the adapter and the units misbehave.
struct Knobs {
    bool silent = false;      // dead adapter: no echo, no answer
    bool noEcho = false;      // answers, but echoes nothing
    bool wrongEcho = false;   // the last byte of each frame echo inverted
    bool noAnswer = false;    // echo only
    int pending = 0;          // responsePending frames (7F sid 78) before the answer
    int pendingGapMs = 0;     // 0: pending frames and answer in one write;
                              // else the answer comes this much after them
    // 'pending resend GAP_MS': a re-send (a frame of a request that reaches
    // the unit right after a frame of the same request, as for 'slow') is
    // told "7F sid 78" after the unit's delay ('pending' frames of them, at
    // least one), and its answer comes GAP_MS after them, as from a unit that
    // starts a repeated request anew and takes long over it. -1: off.
    int pendingResendMs = -1;
    int splitParts = 1;      // the answer written in this many parts ...
    int splitGapMs = 0;       // ... this far apart
    int foreign = -1;         // 0..FF: answers come from this address instead
    bool lowFormat = false;   // bit 7 of the answers' format byte cleared
    int overlong = 0;         // > 0: the answer is one long-form frame of this many bytes
    int delayMs = 10;         // answer delay of units without their own ...
    int delayMaxMs = 0;       // ... varying up to this (0: fixed)
    // A unit takes no frame while it still owes an answer: one that reaches
    // it before the last frame of its answer is on the line is not answered
    // (a unit busy with the frame before, "7F sid 78" pending and the repeat
    // of knob twice included).
    bool busy = false;
    // 'busy FRAMES': with busy, only for the first this many frames on the
    // line (counted as for 'lose', anew after SetKnobs); the frames after are
    // answered as by a unit that is not busy. 0: always.
    int busyFrames = 0;
    bool atOnce = false;      // every delay ignored (benchmarks)
    // The echo of what the tester writes, and all that follows it, handed
    // over this much late (a USB adapter's latency, a busy machine); the echo
    // of a wake-up byte is not held up itself, but never overtakes what the
    // line carried before it. Ignored under 'atonce', as every delay.
    int echoLateMs = 0;
    // 'echolate next': all that, held until the tester writes again (later
    // than any time a tester waits for it, however late a busy machine lets
    // the tester look); the delays between them kept.
    bool echoLateNext = false;
    // Requests (their first bytes) answered late once: the answer to the
    // first send of each is held until the next frame reaches the unit (a
    // tester's re-send of it) and goes out ahead of that frame's answer, as a
    // slow unit's answer comes after the tester has asked again; its
    // responsePending frames ('pending') go out in time. The entry is used
    // up by that send.
    std::vector<std::vector<uint8_t>> late;
    // 'late gap MS': the answer of the frame a late answer waited for comes
    // no sooner than this after the late answer (0: right behind it, both
    // after the unit's delay).
    int lateGapMs = 0;
    // Requests (their first bytes) answered late once, behind: the answer to
    // the first send of each is held until the next frame reaches the unit
    // and goes out shortly after that frame's answer, as a slow unit's answer
    // comes after it answered the tester's re-send. Its responsePending
    // frames go out on time. The entry is used up by that send.
    std::vector<std::vector<uint8_t>> behind;
    // Requests (their first bytes) whose re-send is answered slowly once:
    // a frame of such a request that the unit gets right after a frame of
    // the same request is answered this many ms after it instead of after
    // the unit's delay. The entry is used up by that frame. An entry without
    // a request ('slow MS') holds for every re-send that no entry names, and
    // is not used up.
    struct Slow {
        int ms = 0;
        std::vector<uint8_t> request;
    };
    std::vector<Slow> slow;
    // Stray bytes on the line, as a car's ignition or wiring puts them there
    // now and then; the adapter hands them over as it hands over the echo.
    // 'stray every MS [HH ...]': one every MS ms, the bytes given in turn, or
    // without them bytes of a fixed pseudo-random sequence of every value. A
    // unit takes no notice of a stray byte between frames; one that comes
    // inside a frame it is receiving, or less than the gap that ends a frame
    // (KLineSim::kGapMs) ahead of it, spoils that frame (no answer).
    int strayEveryMs = 0;
    std::vector<uint8_t> strayEveryBytes;
    // 'stray behind N HH ...': these bytes right behind every N-th answer,
    // in the write of its last part.
    int strayBehindEvery = 0;
    std::vector<uint8_t> strayBehind;
    // 'stray echo N HH ...': these bytes inside the echo of every N-th frame
    // (of what the tester writes), after its second byte; the unit receives
    // the frame with them in it and keeps silent.
    int strayEchoEvery = 0;
    std::vector<uint8_t> strayEcho;
    // 'twice MS': every answer goes out once more, as it went out (in the
    // parts of 'split'), MS after its last frame went out; its
    // responsePending frames go out once. -1: each answer once. Under
    // 'atonce' the repeat goes out right behind the answer.
    int twiceMs = -1;
    // 'lose N': every N-th frame the tester writes (whole frames on the line,
    // counted from 1, anew after SetKnobs) never reaches the unit: the
    // adapter echoes it, the unit neither answers it nor owes an answer
    // (busy), nor does it count as the next frame for 'late' or 'behind'.
    int loseEvery = 0;
    // 'stall EVERY FOR': the adapter, or a loaded machine that does not look
    // at the port, hands nothing over for the last FOR ms of every EVERY ms;
    // what came meanwhile is handed over at once when that ends, in one read.
    // Ignored under 'atonce'.
    int stallEveryMs = 0;
    int stallForMs = 0;
};

// Tokens of requests and answers: 0..FF a byte; kServiceId the request's
// service id ('??'); kRegister + r register r ('@' in a request, '$' in an answer).
constexpr int kServiceId = -1;
constexpr int kRegister = 0x1000;

struct Assignment {
    int reg = 0;
    char op = '=';   // '=', '|' (|=) or '&' (&=)
    uint8_t value = 0;
};

struct Rule {
    std::vector<int> request;   // prefix of the request data (bytes and captures)
    bool fallback = false;      // '*'
    // The answers given in turn; each the data of its frames.
    std::vector<std::vector<std::vector<int>>> turns;
    std::vector<Assignment> after;
    size_t nextTurn = 0;

    bool Matches(const std::vector<uint8_t>& request) const;
};

using Frames = std::vector<std::vector<uint8_t>>;

struct Unit {
    uint8_t address = 0;
    std::optional<int> delayMs;
    int delayMaxMs = 0;   // with delayMs: varying up to this (0: fixed)
    std::vector<Rule> rules;
    // The key of securityAccess is checked against the last seed this unit
    // gave (its answer 67 01 S3..S0 to [27 01 R ...]) and the random byte R.
    bool keyCheck = false;

    // The line that answers a request: the longest match, else '*'.
    const Rule* Match(const std::vector<uint8_t>& request) const;
    // Data of the first answer frames to a request, registers read from regs
    // (missing ones as 00); nullopt when no line matches. Nothing changes.
    std::optional<Frames> Answer(const std::vector<uint8_t>& request, const std::vector<uint8_t>& regs = {}) const;
};

struct Script {
    Knobs knobs;
    std::vector<Unit> units;
    std::vector<std::string> registerNames;
    std::vector<uint8_t> registers;   // current values

    const Unit* Find(uint8_t address) const;
    // The answer of the unit at address to a request as the line gives it
    // now: captures kept, the next answer in turn, assignments made.
    std::optional<Frames> Respond(uint8_t address, const std::vector<uint8_t>& request);
    // A register's value; nullopt for a name not in the script.
    std::optional<uint8_t> Register(const std::string& name) const;
};

// Message "origin:line: what is wrong".
class ScriptError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Both throw ScriptError.
Script ParseScript(const std::string& text, const std::string& origin);
Script ParseScriptFile(const std::string& path);

}  // namespace kline
