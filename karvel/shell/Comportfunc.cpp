/*
 * Builds and checks the serial link's frames and owns the open port. Free functions build request
 * frames with their checksum, measure frames from their head, split received bytes into frames,
 * stray bytes and a begun frame, and match an answer to its request. TCOMPortFunc opens, publishes
 * and closes the shared Port under mx_ and starts or stops the port thread. OwedBytes counts the
 * answer bytes and the echo still expected. SendRequest fills RequestFrame and RequestTini before
 * it sets EvRequestReady.
 */
#include "karvel/shell/Comportfunc.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "karvel/shell/WrRdThread.h"
#include "karvel/shell/linkstate.h"
#include "platform/sys/timing.h"

namespace karvel {

TCOMPortFunc COMPort;

namespace {
// These texts are stored as the port status and also returned by the open and close calls.
const char* const kOpened = " Открыт порт ";
const char* const kClosed = " Порт закрыт";
const char* const kOpenFailed = " Не удалось открыть порт ";
const char* const kDcbSetFailed = " Не удалось установить DCB для порта ";

// Only "AUTO" and "COM1" to "COM32" are port settings; nothing else is ever
// handed to the port layer.
bool IsPortSetting(const std::string& s) {
    if (s == "AUTO") return true;
    // "COM" followed by one or two digits.
    if (s.size() < 4 || s.size() > 5 || s.compare(0, 3, "COM") != 0) return false;
    int n = 0;
    for (size_t i = 3; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        n = n * 10 + (s[i] - '0');
    }
    // A leading zero is refused, so "COM05" fails. "COM33" passes the digit checks but fails on
    // the range.
    if (s[3] == '0') return false;
    return n >= 1 && n <= 32;
}
}  // namespace

namespace {
// Length of the frame at f: its format byte (from 0x80) and, in the long form
// (0x80), its length byte f[3].
int FrameTotal(const uint8_t* f) {
    // The short form is 0x80 plus the data count. For example, 0x82 gives 3 + 2 + 1 = 6 bytes. In
    // the long form, 0x80 with f[3] = 16 gives 4 + 16 + 1 = 21; the last byte is the checksum.
    return f[0] == 0x80 ? 4 + f[3] + 1 : 3 + (f[0] - 0x80) + 1;
}
}  // namespace

int FrameLengthFromHead(const uint8_t* head, size_t have) {
    // Only 0x80 to 0xBF can open a frame. A return of 0 means either not a head or not measurable
    // yet.
    if (have == 0 || head[0] < 0x80 || head[0] > 0xBF) return 0;
    // The long form cannot be measured until its length byte f[3] is in.
    if (head[0] == 0x80 && have < 4) return 0;
    return FrameTotal(head);
}

uint8_t FrameSum(const uint8_t* f, size_t n) {
    uint8_t sum = 0;
    // The sum wraps modulo 256.
    for (size_t i = 0; i < n; ++i) sum = static_cast<uint8_t>(sum + f[i]);
    return sum;
}

int AnswerFrameLength(const uint8_t* buf, int received) {
    if (received < 4 || buf[0] < 0x80) return -1;
    const int total = FrameTotal(buf);
    // At least four bytes, and five in the long form. The result is -1 until the whole frame has
    // arrived.
    if (buf[0] == 0x80 && received < 5) return -1;
    return total <= received ? total : -1;
}

std::vector<AnswerPiece> SplitAnswer(const uint8_t* buf, int received) {
    using Kind = AnswerPiece::Kind;
    std::vector<AnswerPiece> pieces;
    int at = 0;
    while (at < received) {
        const uint8_t* f = buf + at;
        const int have = received - at;
        // A head byte counts only when the next byte is the tester address, or when it is the last
        // byte received.
        const bool head = f[0] >= 0x80 && f[0] <= 0xBF && (have < 2 || f[1] == kTesterAddress);
        if (!head) {
            // Consecutive stray bytes merge into one piece.
            if (!pieces.empty() && pieces.back().kind == Kind::Stray)
                ++pieces.back().length;
            else
                pieces.push_back({Kind::Stray, at, 1, 0});
            ++at;
            continue;
        }
        const int total = FrameLengthFromHead(f, size_t(have));   // 0: length byte not yet
        if (total == 0 || total > have) {
            // The last field is how many bytes are still missing. For example, a long-form head
            // with 2 bytes in needs 4 - 2 = 2 more to read its length. A 6-byte frame with 4 in
            // needs 2 more.
            pieces.push_back({Kind::Begun, at, have, total == 0 ? 4 - have : total - have});
            break;
        }
        pieces.push_back({Kind::Frame, at, total, 0});
        at += total;
    }
    return pieces;
}

bool AnswersRequest(const uint8_t* frame, size_t length, const uint8_t* request) {
    // Data starts after the 3-byte or 4-byte header.
    const size_t start = frame[0] == 0x80 ? 4 : 3;
    if (length < start + 2) return false;   // no service id
    const uint8_t* data = frame + start;
    // The data count leaves out the trailing checksum.
    const size_t count = length - start - 1;
    const size_t asked = request[0] == 0x80 ? request[3] : size_t(request[0] - 0x80);
    const uint8_t* req = request + (request[0] == 0x80 ? 4 : 3);
    if (asked == 0) return false;
    const uint8_t service = req[0];
    // A 0x7F answer matches when it is too short to name a service, or when its second byte is the
    // service asked.
    if (data[0] == 0x7F) return count < 2 || data[1] == service;
    if (data[0] != uint8_t(service + 0x40)) return false;
    const bool repeatsIdentifier = service == 0x21 || service == 0x1A || service == 0x30 || service == 0x3B;
    // For example, request 0x21 0x8A is answered by 0x61 0x8A but not by 0x61 0x85. Services
    // outside the four listed match on the first byte alone.
    return !repeatsIdentifier || asked < 2 || count < 2 || data[1] == req[1];
}

int BuildRequestFrame(uint8_t* frame, size_t frameSize, uint8_t target, const uint8_t* data,
                      int count) {
    // Unused bytes of the buffer are left zero.
    std::memset(frame, 0, frameSize);
    if (count < 0) count = 0;
    // Keeps count + 5 within the buffer, leaving room for the checksum and the trailing zero.
    if (static_cast<size_t>(count) + 5 > frameSize) count = static_cast<int>(frameSize) - 5;
    // Always the short form.
    frame[0] = static_cast<uint8_t>(0x80 + count);
    frame[1] = target;
    frame[2] = kTesterAddress;
    std::memcpy(frame + 3, data, count);
    // For example, count 2 puts the data at bytes 3 and 4 and the sum of bytes 0 to 4 at byte 5.
    frame[count + 3] = FrameSum(frame, size_t(count) + 3);
    frame[count + 4] = 0;
    // The returned length counts the checksum but not the trailing zero.
    return count + 4;
}

bool TCOMPortFunc::PortOpen() const {
    // Port, portStatus_ and portName_ are read and written only under mx_, because the port thread
    // shares them.
    std::lock_guard<std::mutex> g(mx_);
    return Port != nullptr;
}

std::string TCOMPortFunc::PortStatus() const {
    std::lock_guard<std::mutex> g(mx_);
    return portStatus_;
}

std::string TCOMPortFunc::PortName() const {
    std::lock_guard<std::mutex> g(mx_);
    return portName_;
}

void TCOMPortFunc::SetPortStatus(const std::string& s) {
    std::lock_guard<std::mutex> g(mx_);
    portStatus_ = s;
}

void TCOMPortFunc::DropPort(const plat::SerialPort* port) {
    // Declared before the lock, so the dropped port is released after mx_ is unlocked.
    std::shared_ptr<plat::SerialPort> old;
    std::lock_guard<std::mutex> g(mx_);
    // Does nothing when the port has since been replaced or closed.
    if (Port.get() != port) return;
    old.swap(Port);
    portStatus_ = kClosed;
}

std::string TCOMPortFunc::OpenCOMPort() {
    // A port still open from an earlier diagnosis is closed first.
    if (PortOpen() || WriteReadth.load()) CloseCOMPort();

    const OptionControls opt = Options().Get();
    const std::string setting = opt.portText;
    {
        std::lock_guard<std::mutex> g(mx_);
        // From index 9 on, the name gets the "\\.\" device prefix. The name is recorded before the
        // setting is checked.
        portName_ = opt.portIndex < 9 ? setting : "\\\\.\\" + setting;
    }

    auto failure = [this](const char* text) {
        // Every failure closes the port again and leaves its own text as the status.
        CloseCOMPort();
        SetPortStatus(text);
        return std::string(text);
    };

    if (!IsPortSetting(setting)) return failure(kOpenFailed);
    std::shared_ptr<plat::SerialPort> port(plat::MakeSerialPort());
    if (!port || !port->Open(setting)) return failure(kOpenFailed);
    const int baud = OptionSnapshot::TextInt(opt.baudText);
    // A zero or unreadable baud text fails the same way as a refused rate.
    if (baud <= 0 || !port->SetBaud(baud)) {
        port->Close();
        return failure(kDcbSetFailed);
    }
    port->SetDtr(opt.dtr);
    port->SetRts(opt.rts);

    auto& ev = LinkEvents();
    // The link events are cleared before the new port is published, so nothing left from an
    // earlier session reaches the new thread.
    ev.EvRequestReady.Reset();
    ev.EvAnswerReady.Reset();
    ev.EvLinkIdle.Reset();
    ev.EvAnswerTaken.Reset();
    ev.EvSessionOpen.Reset();

    {
        std::lock_guard<std::mutex> g(mx_);
        // Published before the thread starts, so the thread sees this port as Port.
        Port = port;
        portStatus_ = kOpened;
    }
    StartPortThread(port);
    return kOpened;
}

std::string TCOMPortFunc::CloseCOMPort() {
    // The thread is stopped before the port is taken out of Port.
    StopPortThread();
    std::shared_ptr<plat::SerialPort> port;
    {
        std::lock_guard<std::mutex> g(mx_);
        port.swap(Port);
        portStatus_ = kClosed;
    }
    // The port closes when the last owner lets go; the port thread has ended
    // (or ends within its next bounded wait) and holds no other reference then.
    port.reset();
    return kClosed;
}

void TCOMPortFunc::PurgeQueues() {
    std::shared_ptr<plat::SerialPort> port;
    {
        std::lock_guard<std::mutex> g(mx_);
        port = Port;
    }
    if (!port) return;
    // When answer bytes are owed, those already queued are counted as arrived before the purge
    // throws them away. This keeps the owed counts in step.
    const int queued = Owed.Now().Owed() ? port->InQueue() : 0;
    port->Purge();
    Owed.Came(queued);
}

void OwedBytes::OweEcho(const uint8_t* rest, size_t n) {
    std::lock_guard<std::mutex> g(mx_);
    // What an earlier echo owed would have come ahead of this one's part.
    echo_.assign(rest, rest + n);
}

void OwedBytes::OweRest(int count) {
    // A zero or negative count changes nothing, not even the time stamp.
    if (count <= 0) return;
    std::lock_guard<std::mutex> g(mx_);
    rest_ += count;
    restSinceMs_ = plat::NowMs();
}

void OwedBytes::Came(int n) {
    if (n <= 0) return;
    std::lock_guard<std::mutex> g(mx_);
    // Arrivals pay off the owed rest first and then the front of the echo. For example, rest 3, an
    // echo of 5 and 6 bytes arriving leave rest 0 and 2 echo bytes.
    const int ofRest = std::min(n, rest_);
    rest_ -= ofRest;
    const size_t ofEcho = std::min(echo_.size(), size_t(n - ofRest));
    echo_.erase(echo_.begin(), echo_.begin() + long(ofEcho));
}

OwedBytes::State OwedBytes::Now() const {
    std::lock_guard<std::mutex> g(mx_);
    return State{rest_, restSinceMs_, !echo_.empty(), answers_, echoes_};
}

bool OwedBytes::TakeEchoByte(uint8_t b) {
    std::lock_guard<std::mutex> g(mx_);
    // Echo bytes are taken only when no answer bytes are owed, and only when they match the front
    // of the echo.
    if (rest_ > 0 || echo_.empty() || echo_.front() != b) return false;
    echo_.pop_front();
    return true;
}

void OwedBytes::MayFollow(bool echoes) {
    std::lock_guard<std::mutex> g(mx_);
    answers_ = true;
    // Once set, echoes_ stays true until Forget.
    echoes_ = echoes_ || echoes;
}

void OwedBytes::ForgetRest() {
    std::lock_guard<std::mutex> g(mx_);
    // The echo still owed is kept.
    rest_ = 0;
}

void OwedBytes::Forget() {
    std::lock_guard<std::mutex> g(mx_);
    rest_ = 0;
    echo_.clear();
    answers_ = echoes_ = false;
}

void TCOMPortFunc::SendRequest(uint8_t target, int32_t tini, int32_t count) {
    // The data count is kept between 1 and kRequestDataSize.
    if (count < 1) count = 1;
    if (count > kRequestDataSize) count = kRequestDataSize;
    FrameLength = BuildRequestFrame(RequestFrame, sizeof RequestFrame, target, RequestData, count);
    // A tini of 0 takes the value from the options.
    RequestTini = ClampTini(tini != 0 ? tini : OptionSnapshot::TextInt(Options().Get().tiniText));
    // Set last, after the frame and its timeout are complete.
    LinkEvents().EvRequestReady.Set();
}

int32_t TCOMPortFunc::StartStopwatch() {
    swStart_ = plat::NowNs();
    return 0;
}

int32_t TCOMPortFunc::StopStopwatch() {
    // Whole milliseconds, with the fraction cut off.
    const int64_t ms = (plat::NowNs() - swStart_) / 1000000;
    StopwatchMs = static_cast<float>(ms);
    return static_cast<int32_t>(ms);
}

bool TCOMPortFunc::PreciseDelay(int32_t ms, const plat::StopToken* stop) {
    // A zero or negative delay returns at once, false only if a stop was already asked.
    if (ms <= 0) return !(stop && stop->Requested());
    const int64_t end = plat::NowNs() + static_cast<int64_t>(ms) * 1000000;
    // Spins without yielding, so that the scheduler does not stretch a break;
    // the stop flag is a plain atomic read.
    while (plat::NowNs() < end)
        if (stop && stop->Requested()) return false;
    return true;
}

std::string TCOMPortFunc::BytesToHexSpaced(const uint8_t* src, unsigned len) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve((len + 1) * 3);
    // len is the index of the last byte, so len + 1 bytes are written, each followed by a space.
    for (unsigned i = 0; i <= len; ++i) {
        out += digits[src[i] >> 4];
        out += digits[src[i] & 15];
        out += ' ';
    }
    return out;
}

std::string TCOMPortFunc::BytesToHex(const uint8_t* src, unsigned len) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve((len + 1) * 2);
    // Same as above with upper-case digits and no spaces.
    for (unsigned i = 0; i <= len; ++i) {
        out += digits[src[i] >> 4];
        out += digits[src[i] & 15];
    }
    return out;
}

int32_t TCOMPortFunc::HexDigitValue(uint8_t ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    return -1;
}

std::vector<uint8_t> TCOMPortFunc::HexTextToBytes(const std::string& text) {
    std::vector<uint8_t> out;
    size_t i = 0;
    // Reading stops at the end of the text or at the first NUL.
    while (i < text.size() && text[i] != '\0') {
        const int hi = HexDigitValue(static_cast<uint8_t>(text[i]));
        if (hi < 0) {
            ++i;
            continue;
        }
        // Each byte needs two adjacent hex digits. For example, "0x1F" drops the '0' (followed by
        // 'x'), skips 'x' and yields 0x1F.
        const int lo = i + 1 < text.size() ? HexDigitValue(static_cast<uint8_t>(text[i + 1])) : -1;
        if (lo < 0) {
            ++i;  // a lone digit is dropped
            continue;
        }
        out.push_back(static_cast<uint8_t>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

}  // namespace karvel
