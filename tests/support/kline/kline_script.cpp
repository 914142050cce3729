/*
 * Parses the scenario text into a Script and answers requests from it. Parser walks the text line
 * by line, drops what follows '#', trims, and hands lines holding "->" to RuleLine and all others
 * to Keyword; any error throws ScriptError naming the origin and line number. Request and answer
 * tokens are ints: a byte 0..FF, kServiceId, or kRegister plus a register index, so Rule::Matches
 * skips capture positions and Evaluate fills in the service id and register values. Unit::Answer
 * only reads, while Script::Respond stores captures, advances the rule's turn and then applies
 * assignments, in that order.
 */
#include "tests/support/kline/kline_script.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <sstream>

namespace kline {

namespace {

// Splits on any whitespace; a blank string gives an empty vector.
std::vector<std::string> Tokens(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    std::string t;
    while (in >> t) out.push_back(t);
    return out;
}

// Also strips '\r', so files with CRLF line ends parse as others do; " 81 \r" becomes "81", an
// all-blank string becomes empty.
std::string Trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    const size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

class Parser {
public:
    Parser(const std::string& origin) : origin_(origin) {}

    Script Run(const std::string& text) {
        std::istringstream in(text);
        std::string line;
        // lineNo_ counts blank and comment lines too, so the number in a Fail message is the line
        // of the text.
        while (std::getline(in, line)) {
            ++lineNo_;
            const size_t hash = line.find('#');
            if (hash != std::string::npos) line.resize(hash);
            line = Trim(line);
            if (line.empty()) continue;
            // Only the first "->" splits the line; a second one stays on the right side and fails
            // there as a hex byte.
            const size_t arrow = line.find("->");
            if (arrow == std::string::npos)
                Keyword(Tokens(line));
            else
                RuleLine(line.substr(0, arrow), line.substr(arrow + 2));
        }
        // script_ is moved out, so a Parser serves a single Run.
        return std::move(script_);
    }

private:
    [[noreturn]] void Fail(const std::string& what) const {
        throw ScriptError(origin_ + ":" + std::to_string(lineNo_) + ": " + what);
    }

    // Accepts one or two hex digits and nothing else: "7F" gives 127 and "7" gives 7, while "100",
    // "0x7", "-1" and "" fail.
    int Hex(const std::string& t) const {
        unsigned v = 0;
        const auto r = std::from_chars(t.data(), t.data() + t.size(), v, 16);
        if (t.empty() || t.size() > 2 || r.ec != std::errc() || r.ptr != t.data() + t.size())
            Fail("'" + t + "' is not a hex byte");
        return static_cast<int>(v);
    }

    // Decimal only, within lo..hi; a missing argument is reported by the keyword tok[0]. "delay
    // 260 300" passes lo = 260 for the second number, so a maximum below the minimum fails.
    int Number(const std::vector<std::string>& tok, size_t i, int lo, int hi) const {
        if (i >= tok.size()) Fail("'" + tok[0] + "' needs a number");
        int v = 0;
        const std::string& t = tok[i];
        const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
        if (r.ec != std::errc() || r.ptr != t.data() + t.size() || v < lo || v > hi)
            Fail("'" + t + "' is not a number from " + std::to_string(lo) + " to " + std::to_string(hi));
        return v;
    }

    void Arity(const std::vector<std::string>& tok, size_t lo, size_t hi) const {
        if (tok.size() < lo || tok.size() > hi)
            Fail("wrong number of arguments to '" + tok[0] + "'");
    }

    // tok is never empty, as Run skips empty lines. unit, var, delay and keycheck may follow
    // units; every other knob must come before the first unit.
    void Keyword(const std::vector<std::string>& tok) {
        const std::string& k = tok[0];
        Knobs& kn = script_.knobs;
        if (k == "unit") {
            Arity(tok, 2, 2);
            const int a = Hex(tok[1]);
            // An address may carry one unit only, which lets Find return the first match.
            if (script_.Find(static_cast<uint8_t>(a))) Fail("unit " + tok[1] + " given twice");
            script_.units.push_back(Unit{});
            script_.units.back().address = static_cast<uint8_t>(a);
            return;
        }
        if (k == "var") {
            Arity(tok, 3, 3);
            const int r = Register(tok[1]);
            // Register may add the register first; a later 'var' of the same name overwrites the
            // start value.
            script_.registers[size_t(r)] = static_cast<uint8_t>(Hex(tok[2]));
            return;
        }
        if (k == "delay") {
            Arity(tok, 2, 3);
            const int ms = Number(tok, 1, 0, 60000);
            // A maximum of 0 means a fixed delay.
            const int max = tok.size() > 2 ? Number(tok, 2, ms, 60000) : 0;
            // Before any unit the delay is the line-wide default; after one it belongs to the last
            // unit given.
            if (script_.units.empty()) {
                kn.delayMs = ms;
                kn.delayMaxMs = max;
            } else {
                script_.units.back().delayMs = ms;
                script_.units.back().delayMaxMs = max;
            }
            return;
        }
        if (k == "keycheck") {
            Arity(tok, 1, 1);
            if (script_.units.empty()) Fail("'keycheck' belongs to a unit");
            script_.units.back().keyCheck = true;
            return;
        }
        static const char* const kKnobs[] = {"silent", "noecho", "wrongecho", "noanswer", "lowformat",
                                             "atonce", "pending", "split", "foreign", "overlong",
                                             "echolate", "late", "behind", "slow", "stray", "busy",
                                             "twice", "lose", "stall"};
        bool known = false;
        // The name is checked before the unit test, so a misspelt knob after a unit is reported as
        // unknown.
        for (const char* n : kKnobs) known = known || k == n;
        if (!known) Fail("unknown keyword '" + k + "'");
        if (!script_.units.empty())
            Fail("'" + k + "' holds for the whole line: put it before the first unit");
        if (k == "silent") { Arity(tok, 1, 1); kn.silent = true; }
        else if (k == "noecho") { Arity(tok, 1, 1); kn.noEcho = true; }
        else if (k == "wrongecho") { Arity(tok, 1, 1); kn.wrongEcho = true; }
        else if (k == "noanswer") { Arity(tok, 1, 1); kn.noAnswer = true; }
        else if (k == "lowformat") { Arity(tok, 1, 1); kn.lowFormat = true; }
        else if (k == "atonce") { Arity(tok, 1, 1); kn.atOnce = true; }
        else if (k == "busy") {
            Arity(tok, 1, 2);
            kn.busy = true;
            // Plain 'busy' leaves busyFrames at 0, meaning busy throughout.
            kn.busyFrames = tok.size() > 1 ? Number(tok, 1, 1, 1000000) : 0;
        } else if (k == "twice") {
            Arity(tok, 2, 2);
            kn.twiceMs = Number(tok, 1, 0, 60000);
        } else if (k == "lose") {
            Arity(tok, 2, 2);
            kn.loseEvery = Number(tok, 1, 1, 1000000);
        } else if (k == "stall") {
            Arity(tok, 3, 3);
            kn.stallEveryMs = Number(tok, 1, 1, 600000);
            // The stall must be shorter than its period: "stall 100 100" fails, "stall 100 99"
            // passes.
            kn.stallForMs = Number(tok, 2, 0, kn.stallEveryMs - 1);
        } else if (k == "pending" && tok.size() > 1 && tok[1] == "resend") {
            Arity(tok, 3, 3);
            kn.pendingResendMs = Number(tok, 2, 0, 60000);
        } else if (k == "pending") {
            Arity(tok, 2, 3);
            kn.pending = Number(tok, 1, 0, 1000);
            kn.pendingGapMs = tok.size() > 2 ? Number(tok, 2, 0, 60000) : 0;
        } else if (k == "split") {
            Arity(tok, 3, 3);
            kn.splitParts = Number(tok, 1, 1, 1000);
            kn.splitGapMs = Number(tok, 2, 0, 60000);
        } else if (k == "foreign") {
            Arity(tok, 2, 2);
            kn.foreign = Hex(tok[1]);
        } else if (k == "overlong") {
            Arity(tok, 2, 2);
            kn.overlong = Number(tok, 1, 6, 65536);
        } else if (k == "late" && tok.size() > 1 && tok[1] == "gap") {
            Arity(tok, 3, 3);
            kn.lateGapMs = Number(tok, 2, 0, 60000);
        } else if (k == "late") {
            // Up to 255 request bytes; each 'late' line adds one more entry.
            Arity(tok, 2, 256);
            std::vector<uint8_t> request;
            for (size_t i = 1; i < tok.size(); ++i) request.push_back(static_cast<uint8_t>(Hex(tok[i])));
            kn.late.push_back(std::move(request));
        } else if (k == "echolate") {
            Arity(tok, 2, 2);
            // "next" sets the hold-until-next-write mode; any other word must be a number of ms,
            // and a later numeric line clears the "next" mode.
            kn.echoLateNext = tok[1] == "next";
            if (!kn.echoLateNext) kn.echoLateMs = Number(tok, 1, 0, 60000);
        } else if (k == "behind") {
            Arity(tok, 2, 256);
            std::vector<uint8_t> request;
            for (size_t i = 1; i < tok.size(); ++i) request.push_back(static_cast<uint8_t>(Hex(tok[i])));
            kn.behind.push_back(std::move(request));
        } else if (k == "slow") {
            // The ms comes first, then up to 255 request bytes; with none the entry holds for
            // every re-send.
            Arity(tok, 2, 257);
            Knobs::Slow slow;
            slow.ms = Number(tok, 1, 0, 60000);
            for (size_t i = 2; i < tok.size(); ++i) slow.request.push_back(static_cast<uint8_t>(Hex(tok[i])));
            kn.slow.push_back(std::move(slow));
        } else if (k == "stray") {
            Stray(tok, kn);
        }
    }

    // stray every MS [HH ...] | stray behind N HH ... | stray echo N HH ...
    void Stray(const std::vector<std::string>& tok, Knobs& kn) const {
        // A bare "stray" gives an empty word and ends in the Fail below.
        const std::string where = tok.size() > 1 ? tok[1] : "";
        auto bytes = [&](size_t from) {
            std::vector<uint8_t> out;
            for (size_t i = from; i < tok.size(); ++i) out.push_back(static_cast<uint8_t>(Hex(tok[i])));
            return out;
        };
        if (where == "every") {
            // Without bytes strayEveryBytes stays empty, which selects the pseudo-random sequence.
            Arity(tok, 3, 259);
            kn.strayEveryMs = Number(tok, 2, 1, 60000);
            kn.strayEveryBytes = bytes(3);
        } else if (where == "behind" || where == "echo") {
            // 'behind' and 'echo' need at least one byte after the count.
            Arity(tok, 4, 259);
            const int every = Number(tok, 2, 1, 1000000);
            (where == "behind" ? kn.strayBehindEvery : kn.strayEchoEvery) = every;
            (where == "behind" ? kn.strayBehind : kn.strayEcho) = bytes(3);
        } else {
            Fail("'stray' is followed by 'every', 'behind' or 'echo'");
        }
    }

    // Index of a register, made (at 00) on first use.
    int Register(const std::string& name) {
        // Names are letters, digits and '_'. A new name is appended together with a 00 value,
        // keeping registerNames and registers the same length and index-aligned.
        if (name.empty()) Fail("register name missing");
        for (char ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_') Fail("'" + name + "' is not a register name");
        auto& names = script_.registerNames;
        const auto it = std::find(names.begin(), names.end(), name);
        if (it != names.end()) return static_cast<int>(it - names.begin());
        names.push_back(name);
        script_.registers.push_back(0);
        return static_cast<int>(names.size() - 1);
    }

    // Exactly three whitespace-separated tokens are required, so "pax=02" without spaces fails; op
    // keeps only the first character: '=', '|' or '&'.
    void Assign(const std::string& text, Rule& rule) {
        const auto tok = Tokens(text);
        if (tok.size() != 3 || (tok[1] != "=" && tok[1] != "|=" && tok[1] != "&="))
            Fail("'" + Trim(text) + "' is no assignment (name = HH, name |= HH, name &= HH)");
        rule.after.push_back({Register(tok[0]), tok[1][0], static_cast<uint8_t>(Hex(tok[2]))});
    }

    void RuleLine(const std::string& left, const std::string& rightAll) {
        if (script_.units.empty()) Fail("answer line before the first unit");
        Rule rule;
        const auto req = Tokens(left);
        if (req.empty()) Fail("request missing before '->'");
        // A lone '*' makes the fallback, whose request stays empty.
        if (req.size() == 1 && req[0] == "*") {
            rule.fallback = true;
        } else {
            if (req.size() > 255) Fail("request longer than 255 bytes");
            for (const auto& t : req)
                rule.request.push_back(t[0] == '@' ? kRegister + Register(t.substr(1)) : Hex(t));
        }
        std::string right = rightAll;
        // The first ';' ends the answers; the rest is assignments split on ';'. "81 -> C1 ;" adds
        // none, as getline yields no piece from an empty remainder.
        const size_t semi = right.find(';');
        if (semi != std::string::npos) {
            std::istringstream assignments(right.substr(semi + 1));
            std::string one;
            while (std::getline(assignments, one, ';')) Assign(one, rule);
            right.resize(semi);
        }
        // An empty right side leaves turns empty: matched, but no answer.
        if (!Trim(right).empty()) {
            std::istringstream turns(right);
            std::string turn;
            // getline drops an empty final field, hence the explicit checks for a trailing '|' and
            // '~' below; leading or doubled separators are caught as empty pieces.
            while (std::getline(turns, turn, '~')) {
                if (Trim(turn).empty()) Fail("empty answer between '~'");
                std::vector<std::vector<int>> frames;
                std::istringstream parts(turn);
                std::string part;
                while (std::getline(parts, part, '|')) {
                    std::vector<int> frame;
                    for (const auto& t : Tokens(part))
                        frame.push_back(t == "??" ? kServiceId : t[0] == '$' ? kRegister + Register(t.substr(1)) : Hex(t));
                    if (frame.empty()) Fail("empty answer frame");
                    if (frame.size() > 255) Fail("answer frame longer than 255 bytes");
                    frames.push_back(std::move(frame));
                }
                if (Trim(turn).back() == '|') Fail("empty answer frame");
                rule.turns.push_back(std::move(frames));
            }
            if (Trim(right).back() == '~') Fail("empty answer between '~'");
        }
        // Requests compare as token vectors, so captures of different registers differ, and a
        // second '*' collides with the first.
        for (const Rule& r : script_.units.back().rules)
            if (r.fallback == rule.fallback && r.request == rule.request)
                Fail("request given twice for this unit");
        script_.units.back().rules.push_back(std::move(rule));
    }

    std::string origin_;
    int lineNo_ = 0;
    Script script_;
};

}  // namespace

// Prefix test: the rule's tokens must cover the start of data, capture positions matching any
// byte. Rule 21 01 matches data 21 01 05 but not 21. The fallback never matches here; Unit::Match
// handles it.
bool Rule::Matches(const std::vector<uint8_t>& data) const {
    if (fallback || request.size() > data.size()) return false;
    for (size_t i = 0; i < request.size(); ++i)
        if (request[i] < kRegister && request[i] != data[i]) return false;
    return true;
}

const Rule* Unit::Match(const std::vector<uint8_t>& request) const {
    if (request.empty()) return nullptr;
    const Rule* best = nullptr;
    const Rule* fallback = nullptr;
    for (const Rule& r : rules) {
        if (r.fallback) {
            fallback = &r;
            continue;
        }
        if (!r.Matches(request)) continue;
        // Strictly longer wins, so of equal lengths the earlier line stays; with rules 21 and 21
        // 01, data 21 01 05 picks 21 01.
        if (!best || r.request.size() > best->request.size()) best = &r;
    }
    return best ? best : fallback;
}

namespace {

// A register index beyond regs reads as 00, which covers Unit::Answer called with its empty
// default.
Frames Evaluate(const std::vector<std::vector<int>>& frames, const std::vector<uint8_t>& request,
                const std::vector<uint8_t>& regs) {
    Frames out;
    for (const auto& frame : frames) {
        std::vector<uint8_t> data;
        for (int b : frame) {
            if (b == kServiceId) data.push_back(request[0]);
            else if (b >= kRegister) data.push_back(size_t(b - kRegister) < regs.size() ? regs[size_t(b - kRegister)] : 0);
            else data.push_back(static_cast<uint8_t>(b));
        }
        out.push_back(std::move(data));
    }
    return out;
}

}  // namespace

// Always the first turn, nothing stored; an empty Frames (matched, no answer) is distinct from
// nullopt (no line matched).
std::optional<Frames> Unit::Answer(const std::vector<uint8_t>& request, const std::vector<uint8_t>& regs) const {
    const Rule* r = Match(request);
    if (!r) return std::nullopt;
    if (r->turns.empty()) return Frames{};
    return Evaluate(r->turns.front(), request, regs);
}

// The const_cast is sound because the Rule lives in units, owned by this non-const Script.
std::optional<Frames> Script::Respond(uint8_t address, const std::vector<uint8_t>& request) {
    const Unit* unit = Find(address);
    if (!unit) return std::nullopt;
    Rule* r = const_cast<Rule*>(unit->Match(request));
    if (!r) return std::nullopt;
    // Indices stay within request, as Matches required the rule's tokens to be no longer than the
    // data.
    for (size_t i = 0; i < r->request.size(); ++i)
        if (r->request[i] >= kRegister) registers[size_t(r->request[i] - kRegister)] = request[i];
    Frames out;
    // Turns cycle: with two turns nextTurn 0, 1, 2 picks turn 0, 1, 0.
    if (!r->turns.empty()) out = Evaluate(r->turns[r->nextTurn++ % r->turns.size()], request, registers);
    // Assignments come after Evaluate, so the answer shows the value from before them.
    for (const Assignment& a : r->after) {
        uint8_t& v = registers[size_t(a.reg)];
        // Any op other than '|' or '&' is a plain set.
        v = a.op == '|' ? uint8_t(v | a.value) : a.op == '&' ? uint8_t(v & a.value) : a.value;
    }
    return out;
}

// Looks the name up in registerNames and returns the value at the same index.
std::optional<uint8_t> Script::Register(const std::string& name) const {
    for (size_t i = 0; i < registerNames.size(); ++i)
        if (registerNames[i] == name) return registers[i];
    return std::nullopt;
}

const Unit* Script::Find(uint8_t address) const {
    for (const Unit& u : units)
        if (u.address == address) return &u;
    return nullptr;
}

Script ParseScript(const std::string& text, const std::string& origin) {
    return Parser(origin).Run(text);
}

Script ParseScriptFile(const std::string& path) {
    // Binary mode keeps '\r' bytes, which Trim removes per line.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ScriptError(path + ": cannot be read");
    std::ostringstream text;
    text << in.rdbuf();
    return ParseScript(text.str(), path);
}

}  // namespace kline
