/*
 * Runs one exchange cycle of the engine window over an EngineLink. Cycle first does security
 * access and the timing change where the type needs them, then, per tab, drains queued actuator
 * commands and sends the tab's fixed requests. Each request is placed with
 * TExchangeThread::SetRequest and sent through one of two senders. SendAndWait sleeps out the rest
 * of the interval after each exchange, while SendPaced adds the exchange times of a run of
 * requests into total_ and paces only the run's last request. Commands are read and cleared inside
 * commands_.Update, and the resulting sends happen after it returns.
 */
#include "karvel/engine/EngineSchedule.h"

#include <chrono>
#include <vector>

#include "karvel/engine/EngineTypes.h"
#include "karvel/engine/diagnosis.h"
#include "karvel/engine_decoder/EngineDecoders.h"
#include "karvel/engine_decoder/EngineView.h"
#include "karvel/shell/Comportfunc.h"
#include "platform/text/numtext.h"

namespace karvel {

namespace {

// Upper bound of seed and key rounds in one Security call; the loop also ends as soon as
// SecurityState turns nonzero or a stop is asked.
constexpr int kSecurityTries = 11;
// Upper bound of timing-change requests in one Timing call, ended early by a nonzero TimingState
// or a stop.
constexpr int kTimingTries = 11;

// The answers 61 xx with the type's parameter values.
const std::vector<uint8_t>& ValueAnswers(int t) {
    // Fallback for codes without a group config: one answer, so such a type reads only [21 01] and
    // RefreshesPerCycle gives 1.
    static const std::vector<uint8_t> plain = {0x01};
    const EngineGroupConfig* g = EngineGroupFor(t);
    return g ? g->ValueAnswers : plain;
}

}  // namespace

// random_ is seeded from the steady clock's tick count cut to 32 bits, so the round bytes differ
// between runs; SeedRandom can replace the seed.
EngineSchedule::EngineSchedule(EngineLink& link, TEngineCommandBox& commands, TEngineTables& tables)
    : link_(link), commands_(commands), tables_(tables),
      random_(uint32_t(std::chrono::steady_clock::now().time_since_epoch().count())) {}

void EngineSchedule::Request(std::initializer_list<uint8_t> bytes) {
    TExchangeThread::SetRequest(bytes);
}

// The count is fixed at 2 because every caller sends a two-byte [21 xx] request.
bool EngineSchedule::SendPaced(bool more, bool chart) {
    int64_t ms = 0;
    // A failed exchange returns false before any status, log or total change, so a lost answer
    // adds nothing to total_.
    if (!link_.Exchange(2, &ms)) return false;
    link_.Status(1, "Данные получены");
    link_.Log("Время обмена: " + plat::IntToStr(ms) + (chart ? "\n" : "\n\n"));
    // A request that is not the run's last only adds its time: answers of 60 and 70 ms leave
    // total_ at 130 when the last request starts.
    if (more) {
        total_ += ms;
        return true;
    }
    // The run's last request hands the run's whole time (total_ plus its own) and interval_ to
    // PaceToInterval, with callbacks for sleeping and status text; its result divided by 1000
    // becomes the chart's GraphStep, so 250 gives 0.25.
    const int64_t n = PaceToInterval(
        total_ + ms, interval_, [this](int rest) { link_.Sleep(rest); },
        [this](int panel, const std::string& text) { link_.Status(panel, text); });
    if (chart) tables_.GraphStep = double(n) / 1000.0;
    return true;
}

bool EngineSchedule::SendAndWait(int count) {
    int64_t ms = 0;
    // Unlike SendPaced, this takes the byte count from the caller and shows no status.
    if (!link_.Exchange(count, &ms)) return false;
    link_.Log("Время обмена: " + plat::IntToStr(ms) + "\n");
    // Sleeps out what is left of the interval: an interval of 200 and an exchange of 70 ms sleep
    // 130; an exchange at or past the interval sleeps nothing.
    if (interval_ > ms) link_.Sleep(int(interval_ - ms));
    return true;
}

void EngineSchedule::RequestValues(int ecuType, bool chart) {
    const std::vector<uint8_t>& lids = ValueAnswers(ecuType);
    for (size_t i = 0; i < lids.size(); ++i) {
        Request({0x21, lids[i]});
        // Every request but the last is sent as more, so the times add up and only the last is
        // paced; with three answers the third one is paced.
        SendPaced(i + 1 < lids.size(), chart);
    }
}

int EngineSchedule::RefreshesPerCycle(int ecuType) {
    return int(ValueAnswers(ecuType).size());
}

uint8_t EngineSchedule::TargetOf(int ecuType) {
    const EngineTypeInfo* type = EngineTypeFor(ecuType);
    // 0x10 for codes outside the type table, the address most table entries also have.
    return type ? type->Address : 0x10;
}

void EngineSchedule::ActuatorWork(int ecuType, int tab, bool returnOnly) {
    struct Send {
        uint8_t b[4];
        int n;
    };
    // Sends are gathered while the command box is locked and sent only after Update returns, so no
    // exchange runs inside Update.
    std::vector<Send> sends;
    // The values stored by the value dialog are read before the lock is taken; only the low byte
    // of the tab's value is sent.
    const int32_t listValue = tables_.ListActuatorValue, graphValue = tables_.GraphActuatorValue;
    commands_.Update([&](TEngineCommands& c) {
        // Nothing is sent and no field changes unless a button set ActuatorPending.
        if (c.ActuatorPending != 1) return;
        // Return control of the actuator commanded before.
        for (uint8_t* lid : {&c.ListCommandLid, &c.GraphCommandLid}) {
            if (*lid != 0 && c.ActuatorActive == 1 && c.ReturnControlPending == 1) {
                sends.push_back({{0x30, *lid, 0x00, 0}, 3});
                *lid = 0;
                c.ActuatorActive = 0;
                c.ReturnControlPending = 0;
            }
        }
        // On the faults, passport and extra tabs only the return of control runs; ActuatorCommand
        // and ReportStatePending keep their values while ActuatorPending is still cleared.
        if (!returnOnly && (tab == kTabList || tab == kTabChart)) {
            const bool list = tab == kTabList;
            const uint8_t lid = list ? c.ListSelectedLid : c.GraphSelectedLid;
            const uint8_t value = uint8_t((list ? listValue : graphValue) & 0xFF);
            switch (c.ActuatorCommand) {
            case 1: {
                // On the list tab, group-one types and types 3 and 4 take 01 as the switch-on
                // byte; every other case, the chart tab included, takes FF.
                const bool one = list && (IsGroupOneType(ecuType) || ecuType == 3 || ecuType == 4);
                sends.push_back({{0x30, lid, 0x06, uint8_t(one ? 0x01 : 0xFF)}, 4});
                c.ActuatorCommand = 0;
                break;
            }
            case 2:
                sends.push_back({{0x30, lid, 0x06, 0x00}, 4});
                c.ActuatorCommand = 0;
                break;
            case 3:
                // The value command: identifiers 0x61 and 0x63 take control byte 08, all others
                // 07, followed by the dialog's raw byte.
                sends.push_back({{0x30, lid, uint8_t(lid == 0x61 || lid == 0x63 ? 0x08 : 0x07), value}, 4});
                c.ActuatorCommand = 0;
                break;
            default:
                break;
            }
            if (c.ReportStatePending == 1) {
                // No item chosen reads as identifier 0.
                const int item = list ? c.ListActuatorItem : c.GraphActuatorItem;
                // An index outside 0..kActuatorSlots-1 reports identifier 0 rather than reading
                // past ActuatorLids.
                const uint8_t reported = item >= 0 && item < kActuatorSlots ? tables_.ActuatorLids[item] : 0;
                sends.push_back({{0x30, reported, 0x01, 0}, 3});
                c.ReportStatePending = 0;
            }
        }
        // Cleared whatever was sent, so one button press is acted on in one cycle at most.
        c.ActuatorPending = 0;
    });
    for (const Send& s : sends) {
        // Each send's n is both the request length and the count given to SendAndWait: 3 for the
        // return and the state report, 4 for commands.
        TExchangeThread::SetRequest(s.b, s.n);
        SendAndWait(s.n);
    }
}

bool EngineSchedule::Security(int ecuType) {
    auto& c = COMPort;
    const SecurityConstants k = EngineSecurity();
    // A modulus outside 1..256 falls back to 256, so the round byte r always fits 0..255; a
    // modulus of 16 gives r in 0..15.
    const int modulus = k.Modulus >= 1 && k.Modulus <= 256 ? k.Modulus : 256;
    // SecurityState is read again before each round and is set outside this method; a nonzero
    // value ends the loop.
    for (int i = 0; i < kSecurityTries && c.SecurityState == 0 && !link_.Stopping(); ++i) {
        const uint8_t r = uint8_t(random_() % uint32_t(modulus));
        c.SecurityRounds = r;
        // The 11-byte seed request: [27 01], the random round byte r, then the eight SeedParams
        // bytes.
        uint8_t seed[11] = {0x27, 0x01, r};
        for (int p = 0; p < 8; ++p) seed[3 + p] = k.SeedParams[p];
        TExchangeThread::SetRequest(seed, 11);
        SendAndWait(11);
        // A stop during the seed exchange skips the key request.
        if (link_.Stopping()) break;
        // The key is read after the seed exchange and sent most significant byte first, so
        // 0x12345678 goes out as [27 02 12 34 56 78].
        const uint32_t key = uint32_t(c.SecurityKey.load());
        Request({0x27, 0x02, uint8_t(key >> 24), uint8_t(key >> 16), uint8_t(key >> 8), uint8_t(key)});
        SendAndWait(6);
    }
    // Any nonzero state counts as granted here, while Cycle repeats security on each cycle unless
    // the state is exactly 1.
    return c.SecurityState != 0;
}

void EngineSchedule::Timing() {
    auto& c = COMPort;
    for (int i = 0; i < kTimingTries && c.TimingState == 0 && !link_.Stopping(); ++i) {
        // The same fixed seven-byte request goes out on each try; TimingState is read before each
        // try and is changed outside this method.
        Request({0x83, 0x03, 0x00, 0x50, 0x01, 0x14, 0x00});
        SendAndWait(7);
    }
    // A stop leaves the status panel untouched, so neither outcome is shown.
    if (link_.Stopping()) return;
    // TimingState 1 reads as success; 0 after all tries, or any other value, reads as failure.
    link_.Status(1, c.TimingState == 1 ? "Тайминги изменены" : "Ошибка изменения тайминга");
}

EngineSchedule::Result EngineSchedule::Cycle(int t, int tab, int requestInterval) {
    // Stored before any send, so the security and timing exchanges already wait with this cycle's
    // interval.
    interval_ = requestInterval;
    auto& c = COMPort;
    const EngineGroupConfig* group = EngineGroupFor(t);
    // Types without a group config never do security access.
    if (group && group->SecurityAccess && c.SecurityState != 1) {
        if (!Security(t)) {
            if (link_.Stopping()) return Result::Stopped;
            link_.Status(1, "Неверный ключ");
            link_.SecurityRefusedBox();
            return Result::SecurityRefused;
        }
    }
    // Only types 3 and 4 change timing, and they try again on each cycle until TimingState is 1.
    if ((t == 3 || t == 4) && c.TimingState != 1) {
        Timing();
        if (link_.Stopping()) return Result::Stopped;
    }

    switch (tab) {
    case kTabList:
        ActuatorWork(t, tab, false);
        // Reset after the actuator sends, whose times go through SendAndWait and never enter
        // total_.
        total_ = 0;
        // Types 29 and 33 skip [21 03], and type 29 sends [21 E0] and [21 E2] instead; every type
        // then sends its parameter answers.
        if (t != 29 && t != 33) {
            Request({0x21, 0x03});
            SendAndPace(true);
        }
        if (t == 29) {
            Request({0x21, 0xE0});
            SendAndPace(true);
            Request({0x21, 0xE2});
            SendAndPace(false);
        }
        RequestValues(t, false);
        break;
    case kTabChart:
        ActuatorWork(t, tab, false);
        total_ = 0;
        RequestValues(t, true);
        break;
    case kTabFaults: {
        ActuatorWork(t, tab, true);
        Request({0x18, 0x00, 0xFF, 0x00});
        // The fault read [18 00 FF 00] goes out on every cycle of this tab, before any queued
        // fault command.
        SendAndWait(4);
        int32_t command = 0;
        // The command is taken and zeroed in one locked step, so each press runs once and a press
        // arriving later waits for the next cycle.
        commands_.Update([&](TEngineCommands& k) {
            command = k.FaultCommand;
            k.FaultCommand = 0;
        });
        switch (command) {
        case 1:
            link_.ClearFaultGrids();
            Request({0x14, 0x00, 0x00});
            SendAndWait(3);
            break;
        case 2:
            // The grids are emptied before the clear request, for commands 1 and 2 only.
            link_.ClearFaultGrids();
            Request({0x14, 0xFF, 0x00});
            SendAndWait(3);
            break;
        case 3:
            Request({0x11, 0x01});
            SendAndWait(2);
            break;
        case 4:
            Request({0x11, 0x90});
            SendAndWait(2);
            break;
        default:
            break;
        }
        break;
    }
    case kTabPassport:
        ActuatorWork(t, tab, true);
        Request({0x1A, 0x80});
        SendAndWait(2);
        // [1A 80] goes to every type; types 3 and 4 skip the [21 A1..A3] reads, and group-one
        // types add [21 01].
        if (t != 3 && t != 4) {
            for (uint8_t lid : {0xA1, 0xA2, 0xA3}) {
                Request({0x21, lid});
                SendAndWait(2);
            }
        }
        if (IsGroupOneType(t)) {
            Request({0x21, 0x01});
            SendAndWait(2);
        }
        break;
    case kTabExtra:
        ActuatorWork(t, tab, true);
        // The cycle total starts from 0 on this tab too, so the pacing counts
        // only this cycle's requests.
        total_ = 0;
        // Type 33 and the M11 family each send one paced request; the rest send [21 02] as more
        // and pace on [21 07].
        if (t == 33) {
            Request({0x21, 0x01});
            SendAndPace(false);
        } else if (group && group->Family == EngineFamily::M11) {
            Request({0x21, 0x04});
            SendAndPace(false);
        } else {
            Request({0x21, 0x02});
            SendAndPace(true);
            Request({0x21, 0x07});
            SendAndPace(false);
        }
        break;
    default:
        // A tab without requests: the cycle still takes its interval.
        link_.Sleep(interval_);
        break;
    }
    return Result::Go;
}

}  // namespace karvel
