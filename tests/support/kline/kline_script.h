// Scenario of the simulated K-line peer: the units on the line, what they
// answer, and how the line misbehaves. Read from plain text:
//
//   # comment to the end of the line
//   noecho                  knob lines: before the first unit, for the whole line
//   delay 10                before the first unit: answer delay of every unit (ms)
//   unit 10                 a unit at address 0x10; the lines below are its own
//   delay 25                this unit's answer delay (ms)
//   81 -> C1 EF 8F          request data -> answer data (the sim frames it)
//   21 01 -> 61 01 00 | 61 01 01     '|' separates answer frames sent in order
//   82 ->                   matched, but no answer
//   * -> 7F ?? 11           any other request; '??' is the request's service id
//
// Bytes are hex. A request line matches request data beginning with its bytes;
// the longest match wins, '*' when none does; without either the unit keeps
// silent, as does an address without a unit.
//
// Knob lines: silent, noecho, wrongecho, noanswer, lowformat, atonce,
// pending N [GAP_MS], split K GAP_MS, foreign HH, overlong N, delay MS.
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
    int splitParts = 1;      // the answer written in this many parts ...
    int splitGapMs = 0;       // ... this far apart
    int foreign = -1;         // 0..FF: answers come from this address instead
    bool lowFormat = false;   // bit 7 of the answers' format byte cleared
    int overlong = 0;         // > 0: the answer is one long-form frame of this many bytes
    int delayMs = 10;         // answer delay of units without their own
    bool atOnce = false;      // every delay ignored (benchmarks)
};

struct Rule {
    std::vector<uint8_t> request;           // prefix of the request data
    bool fallback = false;                  // '*'
    std::vector<std::vector<int>> answers;  // data of each answer frame; -1: service id
};

struct Unit {
    uint8_t address = 0;
    std::optional<int> delayMs;
    std::vector<Rule> rules;

    // Data of the answer frames to a request; nullopt when no line matches.
    std::optional<std::vector<std::vector<uint8_t>>> Answer(const std::vector<uint8_t>& request) const;
};

struct Script {
    Knobs knobs;
    std::vector<Unit> units;

    const Unit* Find(uint8_t address) const;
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
