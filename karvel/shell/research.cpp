/*
 * Checks the research dialog's typed address, request and stepped byte, and runs threads that send
 * requests over COMPort and write the exchanges to the KWPForm text pane. ResearchThreadBase turns
 * wait outcomes into exceptions: Stopped for a hard stop and LinkLost when the port thread ended.
 * Guarded catches both, so Execute always reaches Finish, which closes the port and re-enables the
 * start buttons. Research::Run opens the port and may start a session first. It then sends the
 * request once, in a loop, or with one byte stepped. Each Exchange sends, waits, prints, paces to
 * the request interval and releases.
 */
#include "karvel/shell/research.h"

#include <QString>
#include <algorithm>
#include <cctype>
#include <cstring>

#include "karvel/shell/Comportfunc.h"
#include "karvel/shell/KWP2000.h"
#include "karvel/shell/linkstate.h"
#include "platform/text/numtext.h"

namespace karvel {

// Execute holds a SlotRelease on this slot for as long as the thread runs.
ThreadSlot<Research> Researchth;

const char kResearchAddressError[] =
    " Введите адрес устройства:\n - адрес не должен быть нулевым\n - адрес должен иметь вид 'XX'";

std::string ResearchRequestError() {
    return " Введите запрос:\n - от 1 до " + std::to_string(kMaxResearchRequest) +
           " байт\n - каждый байт в виде 'XX'";
}

std::string ResearchStepError(size_t count) {
    return " Номер перебираемого байта запроса:\n - целое число от 1 до " + std::to_string(count);
}

bool ParseResearchAddress(const std::string& text, uint8_t* out) {
    // "0A" gives 10. "00" fails, and so does any text that is not exactly two characters long.
    if (text.size() != 2) return false;
    const int hi = TCOMPortFunc::HexDigitValue(static_cast<uint8_t>(text[0]));
    const int lo = TCOMPortFunc::HexDigitValue(static_cast<uint8_t>(text[1]));
    if (hi < 0 || lo < 0 || hi * 16 + lo == 0) return false;
    *out = static_cast<uint8_t>(hi * 16 + lo);
    return true;
}

bool ParseResearchRequest(const std::string& text, std::vector<uint8_t>* out) {
    std::vector<uint8_t> bytes;
    size_t i = 0;
    // Blanks split the text into groups, and each group must have an even number of digits. "21
    // 0102" gives 21 01 02, and "210 2" fails.
    while (i < text.size()) {
        if (text[i] == ' ' || text[i] == '\t') {
            ++i;
            continue;
        }
        // A group of digits up to the next blank: pairs only.
        size_t j = i;
        while (j < text.size() && text[j] != ' ' && text[j] != '\t') ++j;
        if ((j - i) % 2 != 0) return false;
        for (size_t k = i; k < j; k += 2) {
            const int hi = TCOMPortFunc::HexDigitValue(static_cast<uint8_t>(text[k]));
            const int lo = TCOMPortFunc::HexDigitValue(static_cast<uint8_t>(text[k + 1]));
            if (hi < 0 || lo < 0) return false;
            bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
            // The check follows each byte, so the 28th byte fails at once.
            if (bytes.size() > kMaxResearchRequest) return false;
        }
        i = j;
    }
    // Empty or blank text fails, and *out is left as it was on every failure.
    if (bytes.empty()) return false;
    *out = std::move(bytes);
    return true;
}

bool ParseResearchStep(const std::string& text, size_t count, int* out) {
    // Empty or all-blank text means no stepped byte and is stored as 0.
    const bool blank = std::all_of(text.begin(), text.end(),
                                   [](char ch) { return ch == ' ' || ch == '\t'; });
    if (blank) {
        *out = 0;
        return true;
    }
    long long v = 0;
    // With count 3, "3" passes, while "0" and "4" fail.
    if (!plat::StrToIntChecked(text, &v) || v < 1 || v > static_cast<long long>(count))
        return false;
    *out = static_cast<int>(v);
    return true;
}

// ---- common part -------------------------------------------------------------

void ResearchThreadBase::AddLine(const std::string& utf8) {
    const QString line = QString::fromStdString(utf8);
    // The line is appended on the UI thread. A false Synchronize result is treated as a hard stop.
    if (!Synchronize([&line] {
            if (KWPForm) KWPForm->MemoAdd(line);
        }))
        throw Stopped{};
}

void ResearchThreadBase::WaitAnswer() {
    switch (WaitAnswerReady(Stop())) {
    case LinkWait::Ready: return;
    case LinkWait::Lost: throw LinkLost{};
    case LinkWait::Stopped: throw Stopped{};
    }
}

// When the release fails, Terminated tells a hard stop apart from a lost link.
void ResearchThreadBase::Release() {
    if (ReleaseExchange(Stop())) return;
    if (Terminated()) throw Stopped{};
    throw LinkLost{};
}

void ResearchThreadBase::AfterConnect() {
    if (Terminated()) throw Stopped{};
    if (COMPort.LinkLost()) throw LinkLost{};
}

void ResearchThreadBase::StopCommunication(uint8_t address) {
    TCOMPortFunc& c = COMPort;
    // A one-byte 0x82 request with tini 0.
    std::memset(c.RequestData, 0, 25);
    c.RequestData[0] = 0x82;
    c.PurgeQueues();
    c.SendRequest(address, 0, 1);
    WaitAnswer();
    Release();
}

bool ResearchThreadBase::OpenPort() {
    COMPort.OpenCOMPort();
    if (!COMPort.PortOpen()) return false;
    // A stop or cancel during the 200 ms settle closes the port again, so false always leaves it
    // closed.
    if (!plat::SleepFor(200, Stop()) || Cancelled()) {
        COMPort.CloseCOMPort();
        return false;
    }
    return true;
}

void ResearchThreadBase::Finish() {
    if (COMPort.PortOpen()) COMPort.CloseCOMPort();
    // This is posted with RunOnUi rather than Synchronize, so the buttons come back even after a
    // hard stop.
    plat::RunOnUi([] {
        if (KWPForm) KWPForm->SetStartEnabled(true);
    });
}

// ---- requests ------------------------------------------------------------------

void Research::Execute() {
    SlotRelease<Research> release(Researchth, this);
    Guarded([this] { Run(); });
    Finish();
}

void Research::Exchange(int count) {
    TCOMPortFunc& c = COMPort;
    c.PurgeQueues();
    c.SendRequest(in_.address, 0, count);
    WaitAnswer();
    // Only an answered exchange is printed and paced. The no-answer line is added by Run for a
    // single exchange or the loop, but not when a byte is stepped.
    if (c.AnswerOk == 1) {
        c.StartStopwatch();
        const uint8_t* a = c.AnswerBuffer;
        const bool toUs = a[1] == kTesterAddress;
        const std::string request =
            "Запрос : " + TCOMPortFunc::BytesToHexSpaced(c.RequestFrame, unsigned(count + 3));
        if (toUs && a[3] != 0x7F) {
            // The whole answer frame, its length taken from the format byte.
            size_t length = a[0] == 0x80 ? size_t(a[3]) + 5 : size_t(a[0] & 0x3F) + 4;
            length = std::min(length, size_t(kAnswerBufferSize));
            AddLine(request);
            AddLine("Ответ   : " + TCOMPortFunc::BytesToHexSpaced(a, unsigned(length - 1)));
        }
        // A 0x7F answer prints its request and the arguments line only when a[5] is 0x12, and
        // nothing otherwise.
        if (toUs && a[3] == 0x7F && a[5] == 0x12) {
            AddLine(request);
            AddLine("Неверные аргументы сообщения");
        }
        c.StopStopwatch();
        // With an interval of 200 and 35.6 ms spent, the thread sleeps 200 - 35 = 165 ms. A stop
        // during that sleep ends the run.
        const int interval = Options().Get().requestIntervalPos;
        const float spent = c.StopwatchMs;
        if (static_cast<float>(interval) > spent &&
            !plat::SleepFor(interval - static_cast<int>(spent), Stop()))
            throw Stopped{};
    }
    // The release runs whether or not an answer came.
    Release();
}

void Research::Run() {
    TCOMPortFunc& c = COMPort;
    std::memset(c.RequestData, 0, 25);
    if (!OpenPort()) return;   // no port: nothing to say
    if (in_.init) {
        c.StartCommunication(in_.address, Stop());
        AfterConnect();
        // When no echo came back, the run ends silently without stopCommunication.
        if (c.EchoOk == 0) return;   // no adapter
    }

    // The checked request fits RequestData with the zero after it.
    const int count = static_cast<int>(in_.request.size());
    // The whole array is zeroed so that the byte after the request is zero.
    std::memset(c.RequestData, 0, sizeof c.RequestData);
    std::memcpy(c.RequestData, in_.request.data(), in_.request.size());

    const char kNoAnswer[] = "Нет ответа (неправильная команда)";
    if (in_.stepByte > 0) {
        // The byte starts at its typed value and goes up after each exchange, so 0xFF itself is
        // never sent. A typed FD sends FD and FE, and a typed FF sends nothing.
        uint8_t& stepped = c.RequestData[in_.stepByte - 1];
        while (stepped != 0xFF && !Cancelled()) {
            Exchange(count);
            ++stepped;
        }
    } else if (in_.loop) {
        // Cancellation is checked only between exchanges.
        while (!Cancelled()) {
            Exchange(count);
            if (c.AnswerOk != 1) AddLine(kNoAnswer);
        }
    } else {
        Exchange(count);
        if (c.AnswerOk != 1) AddLine(kNoAnswer);
    }
    // Only a session this run started, and that is still connected, is stopped.
    if (c.Connected == 1 && in_.init) StopCommunication(in_.address);
    // Reached only when nothing was thrown and nothing returned early.
    AddLine("Процесс закончен");
}

}  // namespace karvel
