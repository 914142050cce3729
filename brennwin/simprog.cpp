// Simulated programmer: the firmware side of the command protocol with a chip inside.
#include "brennwin/simprog.h"

#include <algorithm>
#include <thread>

#include "brennwin/prgcom.h"

namespace brenn {

namespace {
// A gap longer than this between bytes fed to the simulator returns its parser to State::Command
// and drops a partly received frame (see ResetIfIdle).
constexpr int kIdleResetMs = 1500;

// For these algorithms the memory-class frame takes only the low nibble (mask 0x0F) of bytes 3 and
// 6 as address bits 16 and up; the others take six bits (0x3F).
bool HasOptionNibble(int alg)
{
    switch (alg) {
    case 10: case 15: case 16: case 17: case 25: case 26: case 30: case 36: case 37: case 47:
        return true;
    default:
        return false;
    }
}

// 8-bit wrapping sum from index `from`: 0xF0 + 0x20 gives 0x10.
std::uint8_t Sum(const std::vector<std::uint8_t>& v, std::size_t from = 0)
{
    std::uint8_t s = 0;
    for (std::size_t i = from; i < v.size(); ++i) s = static_cast<std::uint8_t>(s + v[i]);
    return s;
}
}  // namespace

ProgrammerSim::ProgrammerSim() = default;

// Every accessor locks mx_, because the port side (Feed, Take) and the inspecting side share this
// state.
void ProgrammerSim::SetKnobs(const Knobs& k)
{
    std::lock_guard<std::mutex> lk(mx_);
    knobs_ = k;
}

ProgrammerSim::Knobs ProgrammerSim::GetKnobs() const
{
    std::lock_guard<std::mutex> lk(mx_);
    return knobs_;
}

// Reads go through ReadByteAt, so a cell never written reads 0xFF.
std::vector<std::uint8_t> ProgrammerSim::Memory(std::size_t from, std::size_t n) const
{
    std::lock_guard<std::mutex> lk(mx_);
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = ReadByteAt(from + i);
    return v;
}

void ProgrammerSim::SetMemory(std::size_t from, const std::vector<std::uint8_t>& bytes)
{
    std::lock_guard<std::mutex> lk(mx_);
    // Writes the sparse memory map directly, bypassing the frame and chunk protocol.
    for (std::size_t i = 0; i < bytes.size(); ++i) mem_[from + i] = bytes[i];
}

void ProgrammerSim::EraseChip()
{
    std::lock_guard<std::mutex> lk(mx_);
    // Unlike erase command 5, which keeps areas other than 0, this empties every area.
    mem_.clear();
}

std::vector<ProgrammerSim::Command> ProgrammerSim::Commands() const
{
    std::lock_guard<std::mutex> lk(mx_);
    return log_;
}

std::vector<std::uint8_t> ProgrammerSim::RawReceived() const
{
    std::lock_guard<std::mutex> lk(mx_);
    return raw_;
}

// Clears the command log, the raw bytes and the wrong-answer count; memory, knobs and fuses stay.
void ProgrammerSim::ClearLog()
{
    std::lock_guard<std::mutex> lk(mx_);
    log_.clear();
    raw_.clear();
    wrongAnswers_ = 0;
}

int ProgrammerSim::WrongAnswers() const
{
    std::lock_guard<std::mutex> lk(mx_);
    return wrongAnswers_;
}

int ProgrammerSim::LineBaud() const
{
    std::lock_guard<std::mutex> lk(mx_);
    // A lineBaud knob above 0 overrides the baud of the speed index last set by command 4.
    return knobs_.lineBaud > 0 ? knobs_.lineBaud : SpeedBaud(speed_);
}

bool ProgrammerSim::LineTime() const
{
    std::lock_guard<std::mutex> lk(mx_);
    return knobs_.lineTime;
}

int ProgrammerSim::SpeedIndex() const
{
    std::lock_guard<std::mutex> lk(mx_);
    return speed_;
}

int ProgrammerSim::LockBits() const
{
    std::lock_guard<std::mutex> lk(mx_);
    return lock_;
}

int ProgrammerSim::Algorithm() const
{
    std::lock_guard<std::mutex> lk(mx_);
    return alg_;
}

bool ProgrammerSim::Busy() const
{
    std::lock_guard<std::mutex> lk(mx_);
    // Busy while an exchange is in progress or a frame has been only partly received.
    return state_ != State::Command || !in_.empty();
}

std::uint8_t ProgrammerSim::ReadByteAt(std::size_t pos) const
{
    // Positions missing from the map read as erased, 0xFF.
    auto it = mem_.find(pos);
    return it == mem_.end() ? 0xFF : it->second;
}

// The firmware's rule, from the algorithm of the command itself (the programmer keeps no
// memory of an earlier select command): 16-bit memories always, microcontrollers in their
// program and configuration areas (their data EEPROM is byte-wide).
bool ProgrammerSim::IsWordWide(int alg, std::size_t area)
{
    switch (alg) {
    case 19: case 20: case 24: case 38: case 47: case 58:
    case 23:  // the x16 organisation of the 93C46B family
        return true;
    case 26: case 27: case 28: case 39: case 41: case 42: case 45: case 52: case 55:
        return area != 1;
    default:
        return false;
    }
}

// Identification reads are byte-wide but for the 16-bit memories, whose cells are words.
bool ProgrammerSim::IsWordMemory(int alg)
{
    switch (alg) {
    case 19: case 20: case 24: case 38: case 47: case 58: return true;
    default: return false;
    }
}

bool ProgrammerSim::IsAvrAlgorithm(int alg)
{
    switch (alg) {
    case 26: case 41: case 42: case 45: case 52: case 55: return true;
    default: return false;
    }
}

// Any address outside the id knob, negative ones included, reads 0xFF.
std::uint8_t ProgrammerSim::IdByte(int address) const
{
    return address >= 0 && address < static_cast<int>(knobs_.id.size()) ? knobs_.id[static_cast<std::size_t>(address)] : 0xFF;
}

namespace {
// A position carries its area in the bits from 32 up (OnFrame builds area << 32 plus the byte
// offset), so area 2, the PIC configuration words, starts here.
constexpr std::size_t kPicConfigArea = std::size_t{2} << 32;
constexpr std::size_t kPicDeviceIdWord = 6;
}  // namespace

// PIC16 program and configuration words hold 14 bits (high byte first, its top two bits
// read 0); configuration word 6 is the chip's device ID.
std::uint8_t ProgrammerSim::ReadCell(int alg, std::size_t pos) const
{
    // The configuration area is 16 bytes, eight words. Word 6 is bytes 12 and 13: offset 12 gives
    // the ID's high byte and offset 13 its low byte.
    if (alg == 27 && pos >= kPicConfigArea && pos < kPicConfigArea + 16) {
        const std::size_t off = pos - kPicConfigArea;
        if (off / 2 == kPicDeviceIdWord) return static_cast<std::uint8_t>(off % 2 == 0 ? knobs_.picDeviceId >> 8 : knobs_.picDeviceId);
    }
    const std::uint8_t v = ReadByteAt(pos);
    return IsPic14HighByte(alg, pos) ? static_cast<std::uint8_t>(v & 0x3F) : v;
}

bool ProgrammerSim::IsPic14HighByte(int alg, std::size_t pos)
{
    // Area 1 (data EEPROM) is byte-wide and excluded. In the other areas an even position is the
    // high byte of a word.
    return alg == 27 && (pos >> 32) != 1 && pos % 2 == 0;
}

std::array<std::uint8_t, 4> ProgrammerSim::AvrFuses() const
{
    std::lock_guard<std::mutex> lk(mx_);
    return fuse_;
}

void ProgrammerSim::SetAvrFuses(const std::array<std::uint8_t, 4>& f)
{
    std::lock_guard<std::mutex> lk(mx_);
    fuse_ = f;
}

void ProgrammerSim::Queue(const std::vector<std::uint8_t>& bytes, int delayMs)
{
    // Each byte gets the time it becomes readable. The start is now plus delayMs plus the
    // replyDelayMs knob, but never earlier than the last byte already queued, so replies keep
    // their order.
    Clock::time_point t = Clock::now() + std::chrono::milliseconds(delayMs + knobs_.replyDelayMs);
    if (!out_.empty()) t = std::max(t, out_.back().first);
    const int baud = knobs_.lineBaud > 0 ? knobs_.lineBaud : knobs_.lineTime ? SpeedBaud(speed_) : 0;
    // One byte is ten bits on the line, so 10^10 / baud nanoseconds: about 1.04 ms at 9600. With
    // no baud every byte is due at t.
    const auto perByte = std::chrono::nanoseconds(baud > 0 ? 10'000'000'000LL / baud : 0);
    for (std::uint8_t b : bytes) {
        t += perByte;
        out_.emplace_back(t, b);
    }
}

// A reply block ([n-1][data][sum]) or, raw, a bulk data block ([data][sum]); kept for a resend.
void ProgrammerSim::QueuePacket(const std::vector<std::uint8_t>& data, bool raw, State next, int delayMs)
{
    std::vector<std::uint8_t> p;
    p.reserve(data.size() + 2);
    if (!raw) p.push_back(static_cast<std::uint8_t>(data.size() - 1));
    for (std::uint8_t b : data) p.push_back(b);
    p.push_back(Sum(data));
    // The packet is saved before the checksum is corrupted, so a resend asked for with 0x01
    // carries the correct sum.
    lastPacket_ = p;
    // The badSums knob spoils the sum of that many next packets by XOR 0x5A.
    if (knobs_.badSums > 0) {
        --knobs_.badSums;
        p.back() = static_cast<std::uint8_t>(p.back() ^ 0x5A);
    }
    // One-shot stall: the first stallAfter bytes arrive on time and the rest stallMs later.
    // stallAfter 3 on a six-byte packet holds back its last three bytes.
    if (knobs_.stallAfter >= 0 && static_cast<std::size_t>(knobs_.stallAfter) < p.size()) {
        const auto cut = p.begin() + knobs_.stallAfter;
        Queue(std::vector<std::uint8_t>(p.begin(), cut), delayMs);
        Queue(std::vector<std::uint8_t>(cut, p.end()), delayMs + knobs_.stallMs);
        knobs_.stallAfter = -1;
    } else {
        Queue(p, delayMs);
    }
    // After every packet the simulator waits for the host's answer: 0x55 moves to `next`, 0x01
    // resends, anything else ends the exchange.
    state_ = State::AwaitAnswer;
    afterAnswer_ = next;
}

void ProgrammerSim::ResetIfIdle(Clock::time_point now)
{
    // A default time point means no byte has been fed yet.
    if (lastByte_ != Clock::time_point{} && now - lastByte_ > std::chrono::milliseconds(kIdleResetMs)) {
        state_ = State::Command;
        in_.clear();
    }
}

void ProgrammerSim::Feed(const std::uint8_t* data, std::size_t n)
{
    std::lock_guard<std::mutex> lk(mx_);
    const auto now = Clock::now();
    ResetIfIdle(now);
    lastByte_ = now;
    // Every byte is logged before parsing, including bytes the parser discards.
    raw_.insert(raw_.end(), data, data + n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t b = data[i];
        switch (state_) {
        case State::Command:
            // Bytes before a 7 are ignored; a 7 starts a 10-byte frame. Swapping the frame out
            // empties in_ before OnFrame runs.
            if (in_.empty() && b != 7) break;  // not the start of a frame
            in_.push_back(b);
            if (in_.size() == 10) {
                std::vector<std::uint8_t> f;
                f.swap(in_);
                OnFrame(f.data());
            }
            break;
        case State::AwaitAnswer:
            if (b == 0x55) {
                state_ = afterAnswer_;
            } else if (b == 0x01) {
                // The state is unchanged, so the simulator keeps waiting for the answer to the
                // resent packet.
                Queue(lastPacket_);
            } else {
                // The byte where the answer is due is taken as the answer, a wrong one: the
                // exchange ends. When it was the first byte of the host's next command, that
                // frame is lost (the rest of it is no frame start).
                ++wrongAnswers_;
                state_ = State::Command;
                in_.clear();
            }
            break;
        case State::ChunkLength:
            // The length byte is the count minus one: 0xFF announces 256 data bytes.
            chunkLen_ = b + 1;
            chunk_.clear();
            state_ = State::ChunkData;
            break;
        case State::ChunkData:
            chunk_.push_back(b);
            if (static_cast<int>(chunk_.size()) == chunkLen_) state_ = State::ChunkSum;
            break;
        case State::ChunkSum:
            // On a bad sum 0x01 asks for the whole chunk again and the program position does not
            // move. On a good sum the 0x55 is queued before OnChunk queues its reply block.
            if (Sum(chunk_) != b) {
                Queue({0x01});
                state_ = State::ChunkLength;
            } else {
                Queue({0x55});
                OnChunk();
            }
            break;
        }
    }
}

void ProgrammerSim::OnFrame(const std::uint8_t* f)
{
    std::uint8_t sum = 0;
    // Byte 9 must equal the 8-bit sum of bytes 1 to 8. A mismatch gets a single 0x00, is not
    // logged and leaves the state as it was.
    for (int i = 1; i <= 8; ++i) sum = static_cast<std::uint8_t>(sum + f[i]);
    if (sum != f[9]) {
        Queue({0x00});
        return;
    }
    // The lostAcks knob swallows that many valid frames with no reply at all.
    if (knobs_.lostAcks > 0) {  // the frame is lost on the way
        --knobs_.lostAcks;
        return;
    }
    log_.push_back({std::vector<std::uint8_t>(f, f + 10), Clock::now()});
    const int op = f[1] & 0x0F;
    const int alg = f[2] & 0x3F;
    // Byte 1 with bits 4 and 5 both set marks a special class: class 5 when byte 2's top two bits
    // are both set, otherwise 4. All other frames are class 0.
    const bool special = (f[1] & 0x30) == 0x30;
    cls_ = special ? ((f[2] & 0xC0) == 0xC0 ? 5 : 4) : 0;
    // Only the select command updates alg_; every command is still decoded with its own algorithm
    // field.
    if (op == 0) alg_ = alg;
    // Each frame with a valid sum is acknowledged with 0x55 before any reply packet.
    Queue({0x55});

    const bool avr = cls_ == 5 && IsAvrAlgorithm(alg);
    const bool pic = cls_ == 5 && !avr;
    // Start and end are inclusive, big-endian from bytes 4-5 and 7-8. Example: ts 0 and te 0x3F
    // give 64 units.
    int ts = (f[4] << 8) | f[5];
    int te = (f[7] << 8) | f[8];
    std::size_t area = 0;
    if (cls_ == 0) {
        // With mask 0x0F, byte 3 = 0x35 adds 0x5 << 16 = 0x50000 to the start. For algorithms 32,
        // 55 and 59, bit 7 of byte 3 selects area 1.
        const int mask = HasOptionNibble(alg) ? 0x0F : 0x3F;
        ts |= (f[3] & mask) << 16;
        te |= (f[6] & mask) << 16;
        if ((alg == 32 || alg == 55 || alg == 59) && (f[3] & 0x80)) area = 1;
    } else if (pic && alg == 27) {
        area = f[3] & 0x03;                  // 0 program, 1 data EEPROM, 2 configuration words
    } else if (pic) {
        ts |= (f[3] & 0x3F) << 16;           // PIC18: address bits 16-21 in bytes 3 and 6
        te |= (f[6] & 0x3F) << 16;
    } else if (avr && alg == 45) {
        if ((op == 1 || op == 2) && (f[3] & 0x80)) area = 1;
    } else if (avr) {
        if (f[3] & 0x80) area = 1;
    }
    int count = te - ts + 1;
    // Page-addressed algorithm 57 uses the smallest opt3 from 0 to 3 with 2 << opt3 not below byte
    // 6, and page size 264 << opt3. For byte 6 = 4, opt3 = 1 and pages are 528 bytes. The upper
    // bits of bytes 3-4 give the page and the low opt3+1 bits with byte 5 the offset; the count
    // comes from bytes 7-8, times 132 for programming.
    if (alg == 57) {
        int opt3 = 0;
        while ((2 << opt3) < f[6] && opt3 < 3) ++opt3;
        const int p = 264 << opt3;
        const int v = (f[3] << 8) | f[4];
        const int lowBits = (1 << (opt3 + 1)) - 1;
        const int page = v >> (opt3 + 1);
        const int rest = ((f[4] & lowBits) << 8) | f[5];
        ts = page * p + rest;
        count = (f[7] << 8) | f[8];
        if (op == 2) count *= 132;
    }
    count = std::max(count, 0);
    // For word-wide memories ts and count are in words. Algorithm 19 with ts 0x10 and count 8
    // gives base 0x20 and 16 bytes.
    const int unit = (alg != 57 && IsWordWide(alg, area)) ? 2 : 1;
    const std::size_t base = (area << 32) + static_cast<std::size_t>(ts) * unit;
    const std::size_t bytes = static_cast<std::size_t>(count) * unit;

    // AVR algorithm 45: fuses and lock bits are read as words (option 0x04: low fuse, lock;
    // 0x14: extended, high fuse) and set one byte at a time (option 0x40 low, 0x41 high,
    // 0x42 extended, 0x20 lock; the value in byte 6).
    if (avr && alg == 45 && op == 1 && (f[3] == 0x04 || f[3] == 0x14)) {
        std::vector<std::uint8_t> d;
        for (int i = 0; i < count; ++i) {
            if (f[3] == 0x04) d.insert(d.end(), {fuse_[1], fuse_[0]});
            else d.insert(d.end(), {fuse_[3], fuse_[2]});
        }
        // With a count of 0 no data block is sent, only the acknowledgement.
        if (!d.empty()) QueuePacket(d, true, State::Command);
        return;
    }
    // The failedLockWrites knob answers that many lock writes with a 0x00 reply instead of 0x55.
    if (op == 3 && knobs_.failedLockWrites > 0) {
        --knobs_.failedLockWrites;
        QueuePacket({0x00}, false, State::Command);
        return;
    }
    if (avr && op == 3) {
        if (alg == 45) {
            const int which = f[3] == 0x40 ? 1 : f[3] == 0x41 ? 2 : f[3] == 0x42 ? 3 : f[3] == 0x20 ? 0 : -1;
            if (which >= 0) fuse_[static_cast<std::size_t>(which)] = f[6];
        } else {
            // Serial-programming write instructions: lock E0, fuse low A0, high A8, extended A4;
            // the value travels as the high byte of the address.
            const int which = f[6] == 0xE0 ? 0 : f[6] == 0xA0 ? 1 : f[6] == 0xA8 ? 2 : f[6] == 0xA4 ? 3 : -1;
            if (which >= 0) fuse_[static_cast<std::size_t>(which)] = f[4];
        }
        // lock_ follows fuse byte 0 after every AVR write, even when the instruction was not
        // recognised.
        lock_ = fuse_[0];
        QueuePacket({0x55}, false, State::Command);
        return;
    }
    if (avr && op == 7 && alg != 45) {
        // Serial-programming read instructions: 30 signature, 58 lock (58 08 high fuse),
        // 50 fuse low (50 08 extended), 38 calibration.
        std::vector<std::uint8_t> d(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            const int a = ts + i;
            std::uint8_t v = 0xFF;
            switch (f[3]) {
            // The low two address bits pick the signature byte.
            case 0x30: v = IdByte(a & 3); break;
            case 0x58: v = (a & 0x0800) ? fuse_[2] : fuse_[0]; break;
            case 0x50: v = (a & 0x0800) ? fuse_[3] : fuse_[1]; break;
            case 0x38: v = knobs_.calibration; break;
            default: break;
            }
            d[static_cast<std::size_t>(i)] = v;
        }
        if (!d.empty()) QueuePacket(d, true, State::Command);
        return;
    }

    switch (op) {
    case 1: {
        // A read is a raw data block built through ReadCell, so PIC masking and the device ID
        // apply.
        std::vector<std::uint8_t> d(bytes);
        for (std::size_t i = 0; i < bytes; ++i) d[i] = ReadCell(alg, base + i);
        if (!d.empty()) QueuePacket(d, true, State::Command);
        break;
    }
    case 2: {
        // Sets the program cursor. Data chunks are expected after the reply only when bytes
        // remain.
        progPos_ = base;
        progLeft_ = bytes;
        progAlg_ = alg;
        // The PIC18 configuration block is 14 bytes, whatever range the command names.
        if (pic && alg != 27 && ts >= kPic18Config && ts < kPic18Config + 14)
            progLeft_ = std::min<std::size_t>(bytes, static_cast<std::size_t>(kPic18Config + 14 - ts));
        QueuePacket({0x55}, false, progLeft_ ? State::ChunkLength : State::Command);
        break;
    }
    case 3:
        // For non-AVR chips a lock write just stores byte 3.
        lock_ = f[3];
        QueuePacket({0x55}, false, State::Command);
        break;
    case 4:
        // Only the acknowledgement is sent. The new speed times the following replies when line
        // timing is modelled.
        speed_ = f[3];
        break;
    case 5:
        // Chip erase removes only area-0 cells; data EEPROM and configuration cells remain. The
        // reply is delayed by the eraseDelayMs knob.
        for (auto it = mem_.begin(); it != mem_.end();)
            it = (it->first >> 32) == 0 ? mem_.erase(it) : std::next(it);
        if (avr) fuse_[0] = 0xFF;  // a chip erase clears the lock bits
        QueuePacket({0x55}, false, State::Command, knobs_.eraseDelayMs);
        break;
    case 6: {
        bool blank = true;
        // The reply is 0x55 if every cell in the range reads 0xFF, otherwise 0x00.
        for (std::size_t i = 0; i < bytes && blank; ++i) blank = ReadByteAt(base + i) == 0xFF;
        QueuePacket({static_cast<std::uint8_t>(blank ? 0x55 : 0x00)}, false, State::Command);
        break;
    }
    case 7:
    case 11: {
        // ID reads (7) and boot-lock reads (11) return count bytes, doubled for word memories; the
        // boot-lock bytes are all 0.
        const int per = IsWordMemory(alg) ? 2 : 1;
        std::vector<std::uint8_t> d(static_cast<std::size_t>(count * per));
        for (std::size_t i = 0; i < d.size(); ++i) d[i] = op == 11 ? 0x00 : IdByte(ts + static_cast<int>(i));
        if (!d.empty()) QueuePacket(d, true, State::Command);
        break;
    }
    case 8:
        QueuePacket({0x55}, false, State::Command);
        break;
    case 12:
        // The version is one bare byte with no packet framing, so no answer is awaited.
        Queue({knobs_.version});
        break;
    default:
        break;
    }
}

void ProgrammerSim::OnChunk()
{
    // Word-wideness comes from the area of the position where this chunk starts.
    const bool ww = IsWordWide(progAlg_, progPos_ >> 32);
    std::int64_t bad = -1;
    // The loop stops at the end of the chunk or of progLeft_, and extra chunk bytes are ignored.
    // Skipped device-ID bytes still advance the position and the count.
    for (std::size_t i = 0; i < chunk_.size() && progLeft_ > 0; ++i, --progLeft_, ++progPos_) {
        std::uint8_t want = chunk_[i];
        if (progAlg_ == 27 && progPos_ >= kPicConfigArea && progPos_ < kPicConfigArea + 16 &&
            (progPos_ - kPicConfigArea) / 2 == kPicDeviceIdWord)
            continue;  // read-only
        if (IsPic14HighByte(progAlg_, progPos_)) want = static_cast<std::uint8_t>(want & 0x3F);  // 14-bit words
        std::uint8_t stored = want;
        // The failByte knob sets bit 0 of the stored byte at that position, and the first such
        // mismatch is the one reported.
        if (knobs_.failByte >= 0 && static_cast<std::size_t>(knobs_.failByte) == progPos_) stored |= 0x01;
        mem_[progPos_] = stored;
        if (stored != want && bad < 0) bad = static_cast<std::int64_t>(progPos_);
    }
    if (bad < 0) {
        // Success is a 0x55 reply block, then the next chunk while bytes remain.
        QueuePacket({0x55}, false, progLeft_ ? State::ChunkLength : State::Command);
        return;
    }
    // The error reply drops the area bits. Byte-wide memories get a 3-byte address, the byte sent
    // and the byte stored (five bytes). Word-wide ones get a word address, the two stored bytes
    // and the two sent bytes (seven).
    const std::size_t pos = static_cast<std::size_t>(bad) & 0xFFFFFFFFu;
    std::vector<std::uint8_t> r;
    if (!ww) {
        r = {static_cast<std::uint8_t>(pos >> 16), static_cast<std::uint8_t>(pos >> 8), static_cast<std::uint8_t>(pos),
             chunk_[0], ReadByteAt(static_cast<std::size_t>(bad))};
        // expected = the byte sent for that position, written = what the cell holds
        const std::size_t idx = static_cast<std::size_t>(bad) - (progPos_ - std::min(progPos_, chunk_.size()));
        if (idx < chunk_.size()) r[3] = chunk_[idx];
    } else {
        const std::size_t w = pos / 2;
        const std::size_t wp = static_cast<std::size_t>(bad) & ~static_cast<std::size_t>(1);
        r = {static_cast<std::uint8_t>(w >> 16), static_cast<std::uint8_t>(w >> 8), static_cast<std::uint8_t>(w),
             ReadByteAt(wp), ReadByteAt(wp + 1), 0, 0};
        const std::size_t first = progPos_ - std::min(progPos_, chunk_.size());
        // The sent bytes are filled in only when both bytes of the word lie in this chunk;
        // otherwise they stay 0.
        if (wp >= first && wp + 1 - first < chunk_.size()) {
            r[5] = chunk_[wp - first];
            r[6] = chunk_[wp + 1 - first];
        }
    }
    // Returning to State::Command instead of ChunkLength ends the programming run.
    QueuePacket(r, false, State::Command);  // the run stops at an error
}

std::size_t ProgrammerSim::Take(std::uint8_t* out, std::size_t n)
{
    std::lock_guard<std::mutex> lk(mx_);
    const auto now = Clock::now();
    std::size_t k = 0;
    // Only bytes whose time has come are handed out, in queue order.
    while (k < n && !out_.empty() && out_.front().first <= now) {
        out[k++] = out_.front().second;
        out_.pop_front();
    }
    return k;
}

bool ProgrammerSim::NextReady(Clock::time_point& t) const
{
    std::lock_guard<std::mutex> lk(mx_);
    if (out_.empty()) return false;
    t = out_.front().first;
    return true;
}

std::size_t ProgrammerSim::Pending() const
{
    std::lock_guard<std::mutex> lk(mx_);
    return out_.size();
}

// Only bytes already due are dropped; bytes still timed for later stay queued.
void ProgrammerSim::DropOutput()
{
    std::lock_guard<std::mutex> lk(mx_);
    const auto now = Clock::now();
    while (!out_.empty() && out_.front().first <= now) out_.pop_front();
}

// ---- SimPort ------------------------------------------------------------------------------

SimPort::SimPort(std::shared_ptr<ProgrammerSim> sim, bool modelLineTime) : sim_(std::move(sim)), model_(modelLineTime) {}

bool SimPort::Open(const std::string&)
{
    open_ = true;
    return true;
}

void SimPort::Close() { open_ = false; }

bool SimPort::SetBaud(int baud)
{
    baud_ = baud;
    return true;
}

// When modelled, each transfer occupies the line for ten bits per byte. lineFree_ carries any
// backlog over to the next transfer. Example: 100 bytes at 115200 baud take 8680 µs.
void SimPort::LineDelay(std::size_t bytes)
{
    if (!model_ || bytes == 0 || baud_ <= 0) return;
    const long long us = static_cast<long long>(bytes) * 10'000'000LL / baud_;
    lineUs_ += us;
    const auto now = ProgrammerSim::Clock::now();
    if (lineFree_ < now) lineFree_ = now;
    lineFree_ += std::chrono::microseconds(us);
    std::this_thread::sleep_until(lineFree_);
}

plat::IoResult SimPort::Write(const std::uint8_t* data, std::size_t n, int)
{
    if (!open_) return plat::IoResult::Failed;
    // The line delay comes first, so the simulator's reply times start after the write has crossed
    // the line.
    LineDelay(n);
    sim_->Feed(data, n);
    return plat::IoResult::Ok;
}

plat::IoResult SimPort::WaitReadable(int timeoutMs, const plat::StopToken*)
{
    ProgrammerSim::Clock::time_point t;
    // With nothing queued it returns TimedOut at once, without waiting.
    if (!sim_->NextReady(t)) return plat::IoResult::TimedOut;
    const auto deadline = ProgrammerSim::Clock::now() + std::chrono::milliseconds(timeoutMs);
    // When the next byte is due after the timeout, the whole timeout is slept away.
    if (t > deadline) {
        std::this_thread::sleep_until(deadline);
        return plat::IoResult::TimedOut;
    }
    std::this_thread::sleep_until(t);
    return plat::IoResult::Ok;
}

// Nothing else feeds the simulated programmer while the caller waits here, so a read ends
// at once when no answer is queued; queued answers are waited for within the time-outs.
plat::IoResult SimPort::Read(std::uint8_t* data, std::size_t n, std::size_t* got, int interByteMs, int totalMs,
                             const plat::StopToken*)
{
    *got = 0;
    if (!open_) return plat::IoResult::Failed;
    const auto start = ProgrammerSim::Clock::now();
    // A negative totalMs means no overall limit.
    const auto total = totalMs < 0 ? ProgrammerSim::Clock::time_point::max() : start + std::chrono::milliseconds(totalMs);
    while (*got < n) {
        const std::size_t k = sim_->Take(data + *got, n - *got);
        *got += k;
        if (*got == n) break;
        ProgrammerSim::Clock::time_point t;
        if (!sim_->NextReady(t)) break;
        auto limit = total;
        // The inter-byte limit applies only once a first byte has arrived.
        if (*got > 0 && interByteMs >= 0) limit = std::min(limit, ProgrammerSim::Clock::now() + std::chrono::milliseconds(interByteMs));
        if (t > limit) {
            std::this_thread::sleep_until(limit);
            break;
        }
        std::this_thread::sleep_until(t);
    }
    // Bytes read are charged to line time as well.
    LineDelay(*got);
    return *got > 0 ? plat::IoResult::Ok : plat::IoResult::TimedOut;
}

int SimPort::InQueue() { return static_cast<int>(sim_->Pending()); }

void SimPort::Purge() { sim_->DropOutput(); }

// Same as Purge: the simulator's queued output is the only input this port has.
void SimPort::PurgeInput() { sim_->DropOutput(); }

}  // namespace brenn
