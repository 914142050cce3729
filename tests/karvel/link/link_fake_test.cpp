// The link against an in-process fake port: frames, hex texts, negative
// response texts, the port thread's outcomes and the wake-up timing.
#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <regex>

#include "karvel/shell/Error.h"
#include "link_fixture.h"
#include "platform/sys/timing.h"
#include "platform/text/cp1251.h"
#include "tests/support/fake_proxy.h"

using namespace linktest;
using karvel::COMPort;
using karvel::TCOMPortFunc;

namespace {

using testsupport::FakeProxy;

struct Chunk {
    std::vector<uint8_t> bytes;
    int delayMs;
};

// A scripted adapter with one unit behind it.
struct FakeAdapter {
    bool echo = true;
    bool wrongEcho = false;
    // The echo of a frame handed over this much after it was written (the
    // wake-up byte's echo comes at once), and only its first echoBytes bytes.
    int echoLateMs = 0;
    size_t echoBytes = SIZE_MAX;
    // Answer chunks for a request frame (the whole frame as written).
    std::function<std::vector<Chunk>(const std::vector<uint8_t>&)> respond;
    bool sawWakeByte = false;

    void Attach(plat::FakePort& port) {
        port.SetOnWrite([this](plat::FakePort& p, const std::vector<uint8_t>& w) {
            if (w.size() == 1 && w[0] == 0xF0 && p.Baud() == 200) {
                sawWakeByte = true;
                if (echo) p.Feed(w);
                return;
            }
            std::vector<uint8_t> e = w;
            if (w.size() > 3 && w[3] == 0x81 && !sawWakeByte) e.insert(e.begin(), 0x00);
            sawWakeByte = false;
            e.resize(std::min(e.size(), echoBytes));
            if (wrongEcho && !e.empty()) e.back() ^= 0x55;
            if (echo) p.Feed(e, echoLateMs);
            if (respond)
                for (const auto& chunk : respond(w)) p.Feed(chunk.bytes, echoLateMs + chunk.delayMs);
        });
    }
};

class LinkFake : public LinkFixture {
protected:
    void SetUp() override {
        LinkFixture::SetUp();
        fake_ = std::make_shared<plat::FakePort>();
        adapter_.Attach(*fake_);
        auto f = fake_;
        plat::SetSerialFactory([f] { return std::make_unique<FakeProxy>(f); });
    }
    void Open() { ASSERT_EQ(COMPort.OpenCOMPort(), " Открыт порт "); }
    // Time of the n-th call with this op (and optional first data byte).
    std::vector<plat::FakeCall> CallsOf(const std::string& op) const {
        std::vector<plat::FakeCall> out;
        for (const auto& c : fake_->Calls())
            if (c.op == op) out.push_back(c);
        return out;
    }
    std::shared_ptr<plat::FakePort> fake_;
    FakeAdapter adapter_;
};

}  // namespace

// ---- frames and texts ------------------------------------------------------

TEST(KLineFrame, RequestFramesAndChecksum) {
    struct Case {
        std::vector<uint8_t> data;
        uint8_t target;
        std::vector<uint8_t> frame;
    } cases[] = {
        {{0x81}, 0x10, {0x81, 0x10, 0xF1, 0x81, 0x03}},
        {{0x21, 0x01}, 0x10, {0x82, 0x10, 0xF1, 0x21, 0x01, 0xA5}},
        {{0x1A, 0x80}, 0x11, {0x82, 0x11, 0xF1, 0x1A, 0x80, 0x1E}},
    };
    for (const auto& c : cases) {
        uint8_t frame[karvel::kRequestFrameSize];
        std::memset(frame, 0xEE, sizeof frame);
        const int n = karvel::BuildRequestFrame(frame, sizeof frame, c.target, c.data.data(),
                                                static_cast<int>(c.data.size()));
        EXPECT_EQ(n, static_cast<int>(c.data.size()) + 4);
        EXPECT_EQ(std::vector<uint8_t>(frame, frame + c.frame.size()), c.frame);
        EXPECT_TRUE(std::all_of(frame + c.frame.size(), frame + sizeof frame,
                                [](uint8_t b) { return b == 0; }));
    }
}

TEST(KLineFrame, SendRequestIgnoresBytesBeyondCount) {
    karvel::LinkEvents().ResetAll();
    auto& c = COMPort;
    std::memset(c.RequestData, 0, 25);
    c.RequestData[0] = 0x21;
    c.RequestData[1] = 0x01;
    c.SendRequest(0x10, 25, 2);
    c.RequestData[0] = 0x82;  // a shorter request after it, byte 1 left over
    c.SendRequest(0x10, 25, 1);
    EXPECT_EQ(c.FrameLength, 5);
    EXPECT_EQ(std::vector<uint8_t>(c.RequestFrame, c.RequestFrame + 6),
              (std::vector<uint8_t>{0x81, 0x10, 0xF1, 0x82, 0x04, 0x00}));
    EXPECT_EQ(c.RequestTini, 25);
    karvel::LinkEvents().ResetAll();
}

TEST(KLineFrame, AnswerFrameLength) {
    struct Case {
        std::vector<uint8_t> bytes;
        int length;
    } cases[] = {
        {{0x83, 0xF1, 0x10, 0xC1, 0xEF, 0x8F, 0x00}, 7},
        {{0x83, 0xF1, 0x10, 0xC1, 0xEF, 0x8F}, -1},            // checksum missing
        {{0x80, 0xF1, 0x10, 0x01, 0x7E, 0x00}, 6},
        {{0x80, 0xF1, 0x10, 0xFF, 0x7E, 0x00}, -1},            // long length past the end
        {{0x7F, 0xF1, 0x10, 0x01}, -1},                        // format below 0x80
        {{0x81, 0xF1}, -1},
        {{0x81, 0xF1, 0x10, 0x7E, 0x00, 0x99, 0x99}, 5},       // more bytes after it
    };
    for (const auto& c : cases)
        EXPECT_EQ(karvel::AnswerFrameLength(c.bytes.data(), static_cast<int>(c.bytes.size())), c.length);
}

// What came after an echo, taken apart: whole frames kept, stray bytes told
// from frame heads, a frame begun at the end with the bytes it lacks.
TEST(KLineFrame, SplitAnswer) {
    const auto answer = Frame(0x10, {0x61, 0x01, 0x11});   // 7 bytes
    const auto pending = Frame(0x10, {0x7F, 0x21, 0x78});
    const std::vector<uint8_t> longForm = {0x80, 0xF1, 0x10, 0x03, 0x61, 0x01, 0x11, 0x00};
    auto cut = [](const std::vector<uint8_t>& b, size_t n) { return std::vector<uint8_t>(b.begin(), b.begin() + n); };
    // Each piece as a letter (F frame, S stray, B begun) and its length; of a
    // frame begun, the bytes it lacks after a slash.
    auto pieces = [](const std::vector<uint8_t>& bytes) {
        std::string out;
        for (const auto& p : karvel::SplitAnswer(bytes.data(), static_cast<int>(bytes.size()))) {
            if (!out.empty()) out += ' ';
            out += p.kind == karvel::AnswerPiece::Kind::Frame ? 'F' : p.kind == karvel::AnswerPiece::Kind::Stray ? 'S' : 'B';
            out += std::to_string(p.length);
            if (p.kind == karvel::AnswerPiece::Kind::Begun) out += "/" + std::to_string(p.missing);
        }
        return out;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* pieces;
    } cases[] = {
        {"whole", answer, "F7"},
        {"format byte only", cut(answer, 1), "B1/6"},
        {"sum missing", cut(answer, 6), "B6/1"},
        {"long form, length byte not yet", cut(longForm, 3), "B3/1"},
        {"long form, data missing", cut(longForm, 5), "B5/3"},
        {"long form whole", longForm, "F8"},
        {"pending whole, answer cut", Cat(pending, cut(answer, 2)), "F7 B2/5"},
        {"two whole frames", Cat(pending, answer), "F7 F7"},
        {"no frame after a whole one", Cat(answer, {0x55, 0x55}), "F7 S2"},
        {"format byte below 0x80", {0x05, 0xF1, 0x10}, "S3"},
        {"nothing", {}, ""},
        // Stray bytes of a noisy line: above 0xBF no short frame's format
        // byte; one that another address than the tester's follows.
        {"a byte above 0xBF behind an answer", Cat(answer, {0xFF}), "F7 S1"},
        {"a byte below 0x80 behind an answer", Cat(answer, {0x55}), "F7 S1"},
        {"a byte of 0x80-0xBF behind an answer", Cat(answer, {0x85}), "F7 B1/8"},
        {"several behind an answer", Cat(answer, {0xFF, 0x85, 0x12}), "F7 S3"},
        {"a byte of 0x80-0xBF ahead of an answer", Cat({0x85}, answer), "S1 F7"},
        {"bytes of every kind ahead of an answer", Cat({0x12, 0xE7, 0x9A}, answer), "S3 F7"},
        {"a byte between two frames", Cat(Cat(pending, {0xC3}), answer), "F7 S1 F7"},
    };
    for (const auto& c : cases) EXPECT_EQ(pieces(c.bytes), c.pieces) << c.name;
}

// Which frames answer the request in flight: the service id plus 0x40, or
// 7F with the service; the identifier of 21, 1A, 30 and 3B repeated.
TEST(KLineFrame, AnswersRequest) {
    auto request = [](std::vector<uint8_t> data) {
        std::vector<uint8_t> f{uint8_t(0x80 + data.size()), 0x10, 0xF1};
        f.insert(f.end(), data.begin(), data.end());
        f.push_back(karvel::FrameSum(f.data(), f.size()));
        return f;
    };
    struct Case {
        std::vector<uint8_t> request, answer;
        bool answers;
    } cases[] = {
        {{0x21, 0x06}, {0x61, 0x06, 0x01}, true},
        {{0x21, 0x06}, {0x61, 0x05, 0x01}, false},   // another identifier's
        {{0x21, 0x06}, {0x7F, 0x21, 0x12}, true},
        {{0x21, 0x06}, {0x7F, 0x21, 0x78}, true},
        {{0x21, 0x06}, {0x7F, 0x18, 0x78}, false},
        {{0x21, 0x06}, {0x58, 0x00}, false},         // another service's
        {{0x1A, 0x80}, {0x5A, 0x80, 0x31}, true},
        {{0x1A, 0x80}, {0x5A, 0x9A, 0x31}, false},
        {{0x30, 0x66, 0x01}, {0x70, 0x66, 0x01, 0x01}, true},
        {{0x30, 0x66, 0x01}, {0x70, 0x65, 0x01, 0x01}, false},
        {{0x3B, 0x31, 0x55}, {0x7B, 0x31}, true},
        {{0x3B, 0x31, 0x55}, {0x7B, 0x32}, false},
        // Nothing to compare: the service decides.
        {{0x30, 0x01}, {0x70}, true},
        {{0x21}, {0x61, 0x05}, true},
        {{0x21, 0x06}, {0x7F}, true},
        {{0x21, 0x06}, {0x7F, 0x21}, true},
        // Services whose answer repeats no identifier.
        {{0x18, 0x00, 0xFF, 0x00}, {0x58, 0x02, 0x01}, true},
        {{0x31, 0x01, 0x02}, {0x71, 0x05}, true},
        {{0x81}, {0xC1, 0xEF, 0x8F}, true},
        {{0x81}, {0xC2}, false},
        {{0x82}, {0xC2}, true},
    };
    for (const auto& c : cases) {
        const auto q = request(c.request);
        const auto a = Frame(0x10, c.answer);
        EXPECT_EQ(karvel::AnswersRequest(a.data(), a.size(), q.data()), c.answers)
            << TCOMPortFunc::BytesToHexSpaced(q.data(), unsigned(q.size() - 1)) << "/ "
            << TCOMPortFunc::BytesToHexSpaced(a.data(), unsigned(a.size() - 1));
    }
    // A long-form answer.
    const std::vector<uint8_t> longForm = {0x80, 0xF1, 0x10, 0x02, 0x61, 0x06, 0xEA};
    EXPECT_TRUE(karvel::AnswersRequest(longForm.data(), longForm.size(), request({0x21, 0x06}).data()));
    EXPECT_FALSE(karvel::AnswersRequest(longForm.data(), longForm.size(), request({0x21, 0x05}).data()));
}

TEST(HexText, Routines) {
    const uint8_t bytes[] = {0x81, 0x10, 0xF1};
    EXPECT_EQ(TCOMPortFunc::BytesToHexSpaced(bytes, 2), "81 10 f1 ");
    EXPECT_EQ(TCOMPortFunc::BytesToHexSpaced(bytes, 0), "81 ");
    EXPECT_EQ(TCOMPortFunc::BytesToHex(bytes, 2), "8110F1");
    EXPECT_EQ(TCOMPortFunc::BytesToHex(bytes, 0), "81");

    struct Case {
        const char* text;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"27 01", {0x27, 0x01}}, {"2701", {0x27, 0x01}}, {"1 23", {0x23}},
        {"", {}},                {"zz A", {}},           {"aB\xc3\x90" "12", {0xAB, 0x12}},
    };
    for (const auto& c : cases) EXPECT_EQ(TCOMPortFunc::HexTextToBytes(c.text), c.bytes) << c.text;

    struct Digit {
        uint8_t ch;
        int value;
    } digits[] = {{'0', 0}, {'9', 9}, {'A', 10}, {'f', 15}, {'G', -1}, {' ', -1}, {0xC0, -1}};
    for (const auto& d : digits) EXPECT_EQ(TCOMPortFunc::HexDigitValue(d.ch), d.value);
}

TEST(ErrorTexts, KnownAndUnknownCodes) {
    struct Case {
        uint8_t code;
        const char* text;
    } cases[] = {
        {0x10, "ERROR 10: generalReject"},
        {0x12, "ERROR 12: subFunctionNotSupported-invalidFormat"},
        {0x33, "ERROR 33: securityAccessDenied-securityAccessRequested"},
        {0x78, "ERROR 78: reqCorrectlyRcvd-RspPending"},
        {0x80, "ERROR 80: serviceNotSupportedInActiveDiagnosticSession"},
        {0x81, "ERROR: неизвестная ошибка"},
        {0x00, "ERROR: неизвестная ошибка"},
        {0x0F, "ERROR: неизвестная ошибка"},
        {0x13, "ERROR: неизвестная ошибка"},
        {0xFF, "ERROR: неизвестная ошибка"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(karvel::ErrorText(c.code), c.text);
        EXPECT_EQ(karvel::ErrorECU.Last(), c.text);
    }
}

// ---- opening the port ------------------------------------------------------

TEST_F(LinkFake, OpenNamesAndFailures) {
    struct Case {
        int index;
        const char* text;
        const char* status;
        const char* name;
    } cases[] = {
        {0, "AUTO", " Не удалось открыть порт ", "AUTO"},
        {8, "COM8", " Открыт порт ", "COM8"},
        {9, "COM9", " Открыт порт ", "\\\\.\\COM9"},
        {10, "COM10", " Открыт порт ", "\\\\.\\COM10"},
        {4, "/dev/tty", " Не удалось открыть порт ", "/dev/tty"},
        {33, "COM33", " Не удалось открыть порт ", "\\\\.\\COM33"},
    };
    for (const auto& c : cases) {
        auto opt = karvel::Options().Get();
        opt.portIndex = c.index;
        opt.portText = c.text;
        karvel::Options().Set(opt);
        EXPECT_EQ(COMPort.OpenCOMPort(), c.status) << c.text;
        EXPECT_EQ(COMPort.PortStatus(), c.status);
        EXPECT_EQ(COMPort.PortName(), c.name);
        EXPECT_EQ(COMPort.PortOpen(), std::string(c.status) == " Открыт порт ");
        EXPECT_EQ(COMPort.CloseCOMPort(), " Порт закрыт");
        EXPECT_FALSE(COMPort.PortOpen());
        EXPECT_EQ(karvel::WriteReadth.load(), nullptr);
    }
    fake_->SetOpenFails(true);
    EXPECT_EQ(COMPort.OpenCOMPort(), " Не удалось открыть порт ");
    EXPECT_EQ(karvel::WriteReadth.load(), nullptr);
}

// ---- port thread outcomes ---------------------------------------------------

TEST_F(LinkFake, AnswerOutcomes) {
    const auto answer = Frame(0x10, {0x61, 0x01, 0x11, 0x22, 0x33});
    const auto pending = Frame(0x10, {0x7F, 0x21, 0x78});
    struct Case {
        const char* name;
        std::vector<Chunk> chunks;
        int echoOk, answerOk;
        std::vector<uint8_t> buffer;
    } cases[] = {
        {"answer", {{answer, 5}}, 1, 1, answer},
        {"split answer", {{{answer.begin(), answer.begin() + 4}, 5}, {{answer.begin() + 4, answer.end()}, 15}},
         1, 1, answer},
        // Handed over in pieces further apart than the polls (a busy
        // machine, a USB adapter): the frames say how long they are.
        {"answer in pieces 60 ms apart", {{{answer.begin(), answer.begin() + 2}, 5},
                                          {{answer.begin() + 2, answer.begin() + 5}, 65},
                                          {{answer.begin() + 5, answer.end()}, 125}},
         1, 1, answer},
        {"pending, then the answer in pieces", {{Cat(pending, {answer.begin(), answer.begin() + 3}), 5},
                                                {{answer.begin() + 3, answer.end()}, 70}},
         1, 1, answer},
        {"no answer", {}, 1, 0, {}},
        {"pending in the same read", {{Cat(pending, answer), 5}}, 1, 1, answer},
        {"two pending in the same read", {{Cat(Cat(pending, pending), answer), 5}}, 1, 1, answer},
        {"pending, answer later", {{pending, 5}, {answer, 120}}, 1, 1, answer},
        {"pending only", {{pending, 5}}, 1, 0, {}},
        {"format byte below 0x80", {{{0x05, 0xF1, 0x10, 0x61, 0x01, 0x00}, 5}}, 1, 0, {}},
        {"length past the bytes received", {{{0x86, 0xF1, 0x10, 0x61, 0x01, 0x00}, 5}}, 1, 0, {}},
        {"long form", {{{0x80, 0xF1, 0x10, 0x02, 0x61, 0x01, 0xE5}, 5}}, 1, 1,
         {0x80, 0xF1, 0x10, 0x02, 0x61, 0x01, 0xE5}},
    };
    Open();
    for (const auto& c : cases) {
        adapter_.respond = [&](const std::vector<uint8_t>&) { return c.chunks; };
        ASSERT_TRUE(Exchange(0x10, {0x21, 0x01})) << c.name;
        EXPECT_EQ(COMPort.WriteOk, 1) << c.name;
        EXPECT_EQ(COMPort.EchoOk, c.echoOk) << c.name;
        EXPECT_EQ(COMPort.AnswerOk, c.answerOk) << c.name;
        if (c.answerOk) {
            EXPECT_EQ(Answer(), c.buffer) << c.name;
        }
    }
    EXPECT_TRUE(boxes_.Get().empty());
}

// A unit that says four times that it is busy, each frame in a read of its
// own: the next one is handed over only once the port thread took the last,
// however late a busy machine lets it look.
TEST_F(LinkFake, PendingFramesThreePassesLeaveTheLast) {
    const auto pending = Frame(0x10, {0x7F, 0x21, 0x78});
    std::atomic<int> sent{1};
    adapter_.respond = [&](const std::vector<uint8_t>&) { return std::vector<Chunk>{{pending, 5}}; };
    fake_->SetOnRead([&](plat::FakePort& p, const std::vector<uint8_t>& got) {
        const bool endsWithPending =
            got.size() >= pending.size() && std::equal(pending.begin(), pending.end(), got.end() - long(pending.size()));
        if (endsWithPending && sent < 4) {
            ++sent;
            p.Feed(pending, 30);
        }
    });
    Open();
    ASSERT_TRUE(Exchange(0x10, {0x21, 0x01}));
    EXPECT_EQ(sent, 4);
    EXPECT_EQ(COMPort.AnswerOk, 1);
    EXPECT_EQ(Answer(), pending);
}

// A long-form answer of 255 data bytes, and 440 bytes more behind it: the
// answer is taken, no more than the buffer holds is stored, and what does
// not fit is read and dropped.
TEST_F(LinkFake, OverlongAnswerIsBounded) {
    std::vector<uint8_t> huge{0x80, 0xF1, 0x10, 0xFF, 0x61, 0x01};
    huge.resize(700, 0x5A);
    adapter_.respond = [&](const std::vector<uint8_t>&) { return std::vector<Chunk>{{huge, 5}}; };
    Open();
    ASSERT_TRUE(Exchange(0x10, {0x21, 0x01}));
    EXPECT_EQ(COMPort.AnswerOk, 1);
    EXPECT_EQ(Answer(), std::vector<uint8_t>(huge.begin(), huge.begin() + 4 + 255 + 1));
    EXPECT_EQ(fake_->InQueue(), 0);  // the rest was read and dropped
}

TEST_F(LinkFake, EchoFailuresAndTheirBoxes) {
    Open();
    adapter_.echo = false;
    ASSERT_TRUE(Exchange(0x10, {0x21, 0x01}));
    EXPECT_EQ(COMPort.EchoOk, 0);
    EXPECT_EQ(COMPort.AnswerOk, 0);
    ASSERT_EQ(boxes_.Get().size(), 1u);
    EXPECT_EQ(boxes_.Get()[0].caption, "ОШИБКА (021)");
    EXPECT_EQ(boxes_.Get()[0].text,
              " Нет ответа адаптера\n \n Возможные причины: \n - неисправность адаптера  \n - "
              "отсутствует адаптер \n - адаптер не подключен к диагностической линии   ");

    // No box during the adapter search or once connected.
    boxes_.Clear();
    COMPort.AdapterSearch = 1;
    ASSERT_TRUE(Exchange(0x10, {0x21, 0x01}));
    COMPort.AdapterSearch = 0;
    COMPort.Connected = 1;
    ASSERT_TRUE(Exchange(0x10, {0x21, 0x01}));
    COMPort.Connected = 0;
    EXPECT_TRUE(boxes_.Get().empty());

    adapter_.echo = true;
    adapter_.wrongEcho = true;
    ASSERT_TRUE(Exchange(0x10, {0x21, 0x01}));
    EXPECT_EQ(COMPort.EchoOk, 0);
    EXPECT_EQ(COMPort.EchoChecked, 0);
    EXPECT_EQ(boxes_.Captions(), std::vector<std::string>{"ОШИБКА (022)"});
}

// The echo of a wake-up frame as a real adapter gives it: the wake-up byte's
// when it has been on the line, the frame's about 50 ms later, handed over as
// late as the machine or the adapter makes it.
TEST_F(LinkFake, EchoIsReadWholeHoweverLateItsBytesAreHandedOver) {
    const size_t wakeEcho = 1 + 5;   // F0, then 81 10 F1 81 03
    // A short echo: what the adapter put on the line did not come back
    // whole, and no unit answers a frame it did not get whole.
    struct Case {
        const char* name;
        int lateMs;           // the frame's echo (and the answer) this much late
        size_t echoBytes;     // of the wake-up echo, the rest lost
        bool wrong;           // the last byte that came differs
        int echoOk, answerOk;
        std::vector<std::string> boxes;
    } cases[] = {
        {"the frame's echo 30 ms after it went", 30, wakeEcho, false, 1, 1, {}},
        {"the frame's echo 300 ms after it went", 300, wakeEcho, false, 1, 1, {}},
        // An adapter is there: a try without an answer, no box.
        {"short, right as far as it came", 30, 4, false, 1, 0, {}},
        {"only the wake-up byte's echo", 0, 1, false, 1, 0, {}},
        {"short and wrong", 30, 4, true, 0, 0, {"ОШИБКА (022)"}},
    };
    const Case* now = nullptr;
    adapter_.respond = [&](const std::vector<uint8_t>&) {
        if (now->echoBytes < wakeEcho) return std::vector<Chunk>{};
        return std::vector<Chunk>{{Frame(0x10, {0xC1, 0xEF, 0x8F}), 20}};
    };
    Open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        now = &c;
        boxes_.Clear();
        adapter_.echoLateMs = c.lateMs;
        adapter_.echoBytes = c.echoBytes;
        adapter_.wrongEcho = c.wrong;
        ASSERT_TRUE(Exchange(0x10, {0x81}));
        EXPECT_EQ(COMPort.EchoOk, c.echoOk);
        EXPECT_EQ(COMPort.AnswerOk, c.answerOk);
        if (c.answerOk) {
            EXPECT_EQ(Answer(), Frame(0x10, {0xC1, 0xEF, 0x8F}));
        }
        EXPECT_EQ(boxes_.Captions(), c.boxes);
    }
}

// Bytes that come after the port thread gave up on them (the rest of a late
// echo, the rest of a slow answer, an answer after its wait ended) belong to
// that exchange: the next one never reads them as its echo or its answer, and
// an echo right but late raises no box. The rest of a unit's frame goes over
// the line before the next frame does; a cut answer leaves no answer at all.
// What comes late is held until the port thread has given up, however late a
// busy machine lets it look: handed over with the next write (ahead of what
// that write brings back), or by the test once the exchange has ended.
TEST_F(LinkFake, LateBytesOfAGivenUpExchangeAreSetAside) {
    const std::vector<uint8_t> start = Frame(0x10, {0xC1, 0xEF, 0x8F});
    const std::vector<uint8_t> live = Frame(0x10, {0x61, 0x01, 0x11, 0x22, 0x33});
    auto answerTo = [&](const std::vector<uint8_t>& w) { return w[3] == 0x81 ? start : live; };
    auto part = [](const std::vector<uint8_t>& v, size_t from, size_t to) {
        return std::vector<uint8_t>(v.begin() + long(from), v.begin() + long(std::min(to, v.size())));
    };
    using Bytes = std::vector<uint8_t>;
    struct Case {
        const char* name;
        Bytes first, second;   // the two requests
        // What comes back for the first frame (written w) in time, delays
        // from its write; what of it comes only with the next write; and
        // what comes restMs after the first exchange ended (0: nothing).
        std::function<std::vector<Chunk>(const Bytes& w)> back;
        std::function<Bytes(const Bytes& w)> withNext;
        std::function<Bytes(const Bytes& w)> afterEnd;
        int restMs;
        int echoOk, answerOk;         // of the first exchange
        int secondEchoLateMs;         // the second frame's echo handed over this late
    } cases[] = {
        {"the echo's rest late, a wake-up next", {0x81}, {0x81},
         [&](const Bytes& w) { return std::vector<Chunk>{{part(w, 0, 2), 0}}; },
         [&](const Bytes& w) { return Cat(part(w, 2, 9), answerTo(w)); }, nullptr, 0, 1, 0, 0},
        {"the echo's rest late, a request next", {0x21, 0x01}, {0x21, 0x01},
         [&](const Bytes& w) { return std::vector<Chunk>{{part(w, 0, 3), 0}}; },
         [&](const Bytes& w) { return Cat(part(w, 3, 9), answerTo(w)); }, nullptr, 0, 1, 0, 0},
        {"the answer's rest after the time limit", {0x21, 0x01}, {0x81},
         [&](const Bytes& w) { return std::vector<Chunk>{{w, 0}, {part(live, 0, 4), 5}}; }, nullptr,
         [&](const Bytes&) { return part(live, 4, 99); }, 300, 1, 0, 0},
        {"a whole answer after its wait ended", {0x21, 0x01}, {0x21, 0x01},
         [&](const Bytes& w) { return std::vector<Chunk>{{w, 0}}; }, [&](const Bytes&) { return live; }, nullptr, 0,
         1, 0, 150},
        {"the echo's rest lost", {0x21, 0x01}, {0x21, 0x01},
         [&](const Bytes& w) { return std::vector<Chunk>{{part(w, 0, 3), 0}}; }, nullptr, nullptr, 0, 1, 0, 0},
    };
    Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes_.Clear();
        int frames = 0;
        Bytes held, firstFrame;
        fake_->SetOnWrite([&](plat::FakePort& p, const Bytes& w) {
            // What the first exchange still sent goes over the line ahead of
            // the next write.
            if (!held.empty()) p.Feed(held);
            held.clear();
            if (w.size() == 1 && w[0] == 0xF0) {
                p.Feed(w);   // the wake-up byte's echo, at once
                return;
            }
            if (++frames == 1) {
                firstFrame = w;
                for (const Chunk& chunk : c.back(w)) p.Feed(chunk.bytes, chunk.delayMs);
                if (c.withNext) held = c.withNext(w);
                return;
            }
            p.Feed(w, c.secondEchoLateMs);
            p.Feed(answerTo(w), c.secondEchoLateMs + 5);
        });
        fake_->ClearCalls();
        ASSERT_TRUE(Exchange(0x10, c.first));
        EXPECT_EQ(COMPort.EchoOk, c.echoOk);
        EXPECT_EQ(COMPort.AnswerOk, c.answerOk);
        EXPECT_TRUE(Answer().empty());
        EXPECT_EQ(COMPort.AnswerBuffer[0], 0);
        const int64_t restAt = plat::NowNs() + int64_t(c.restMs) * 1000000;
        if (c.afterEnd) fake_->Feed(c.afterEnd(firstFrame), c.restMs);

        ASSERT_TRUE(Exchange(0x10, c.second));
        EXPECT_EQ(COMPort.EchoOk, 1);
        EXPECT_EQ(COMPort.AnswerOk, 1);
        EXPECT_EQ(Answer(), answerTo(Frame(0x10, c.second)));
        EXPECT_TRUE(boxes_.Get().empty()) << boxes_.Captions().front();

        // The second exchange's first byte (its wake-up byte or its frame)
        // went out after the rest of the unit's frame came.
        const auto writes = CallsOf("write");
        const size_t firstWrite = c.first[0] == 0x81 ? 1 : 0;   // after its wake-up byte
        ASSERT_GT(writes.size(), firstWrite + 1);
        if (c.afterEnd) {
            EXPECT_GE(writes[firstWrite + 1].tNs, restAt);
        }
        // Let everything of this case arrive before the next one.
        plat::SleepMs(200);
        COMPort.PurgeQueues();
    }
}

TEST_F(LinkFake, FailedWritesNeverReuseTheLastAnswer) {
    const auto answer = Frame(0x10, {0x61, 0x01, 0x42});
    adapter_.respond = [&](const std::vector<uint8_t>&) { return std::vector<Chunk>{{answer, 5}}; };
    Open();
    ASSERT_TRUE(Exchange(0x10, {0x21, 0x01}));
    ASSERT_EQ(COMPort.AnswerOk, 1);

    fake_->SetWriteResult(plat::IoResult::Failed);
    for (int i = 1; i <= 9; ++i) {
        ASSERT_TRUE(Exchange(0x10, {0x21, 0x01}));
        EXPECT_EQ(COMPort.WriteOk, 0);
        EXPECT_EQ(COMPort.WriteDone, 0);
        EXPECT_EQ(COMPort.AnswerOk, 0);
        EXPECT_EQ(COMPort.EchoOk, 0);
        EXPECT_EQ(COMPort.AnswerBuffer[0], 0);
        // The ninth failure in a row is the first to show the box.
        EXPECT_EQ(boxes_.Get().size(), i < 9 ? 0u : 1u) << i;
    }
    EXPECT_EQ(boxes_.Captions().back(), "ОШИБКА (011)");

    // A good write clears the counters.
    boxes_.Clear();
    fake_->SetWriteResult(plat::IoResult::Ok);
    ASSERT_TRUE(Exchange(0x10, {0x21, 0x01}));
    fake_->SetWriteResult(plat::IoResult::TimedOut);
    for (int i = 1; i <= 5; ++i) ASSERT_TRUE(Exchange(0x10, {0x21, 0x01}));
    EXPECT_EQ(boxes_.Captions(), std::vector<std::string>{"ОШИБКА (012)"});
}

// ---- wake-up timing ---------------------------------------------------------

namespace {
// How much a loaded machine may stretch a pause: only its minimum is exact.
constexpr double kBusySlackMs = 300.0;
}  // namespace

TEST_F(LinkFake, WakeupMethod1Timing) {
    adapter_.respond = [&](const std::vector<uint8_t>&) {
        return std::vector<Chunk>{{Frame(0x10, {0xC1, 0xEF, 0x8F}), 5}};
    };
    Open();
    for (int offset : {0, 3, -2}) {
        fake_->ClearCalls();
        COMPort.WakeupOffset = offset;
        ASSERT_TRUE(Exchange(0x10, {0x81}));
        EXPECT_EQ(COMPort.EchoOk, 1);
        EXPECT_EQ(COMPort.AnswerOk, 1);
        const auto bauds = CallsOf("baud");
        const auto writes = CallsOf("write");
        ASSERT_EQ(bauds.size(), 2u);
        ASSERT_EQ(writes.size(), 2u);
        EXPECT_EQ(bauds[0].arg, 200);
        EXPECT_EQ(bauds[1].arg, 10400);
        EXPECT_EQ(writes[0].data, std::vector<uint8_t>{0xF0});
        EXPECT_EQ(writes[1].data, (std::vector<uint8_t>{0x81, 0x10, 0xF1, 0x81, 0x03}));
        EXPECT_LT(bauds[0].tNs, writes[0].tNs);
        // Never shorter than the pattern; a busy machine may make it longer.
        const double pause = (bauds[1].tNs - writes[0].tNs) / 1e6;
        EXPECT_GE(pause, 50 + offset - 0.5) << "offset " << offset;
        EXPECT_LE(pause, 50 + offset + kBusySlackMs) << "offset " << offset;
        EXPECT_GE(writes[1].tNs, bauds[1].tNs);
        EXPECT_GE(COMPort.WakeupTimeFine, 50 + offset - 0.5);
        EXPECT_LE(COMPort.WakeupTimeFine, 50 + offset + kBusySlackMs);
        EXPECT_EQ(COMPort.WakeupInterval, -(offset * 10000LL + 500000));
    }
}

TEST_F(LinkFake, WakeupMethod2Timing) {
    SetOption([](karvel::OptionControls& o) {
        o.method1 = false;
        o.tiniText = "24";
    });
    adapter_.respond = [&](const std::vector<uint8_t>&) {
        return std::vector<Chunk>{{Frame(0x10, {0xC1, 0xEF, 0x8F}), 5}};
    };
    Open();
    struct Case {
        int offset;
        double expect;
    } cases[] = {{0, 24}, {2, 26}, {-30, 0}};  // a negative interval is no pause
    for (const auto& c : cases) {
        fake_->ClearCalls();
        COMPort.WakeupOffset = c.offset;
        ASSERT_TRUE(Exchange(0x10, {0x81}));
        EXPECT_EQ(COMPort.EchoOk, 1) << c.offset;
        const auto breaks = CallsOf("break");
        const auto writes = CallsOf("write");
        ASSERT_EQ(breaks.size(), 2u);
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(breaks[0].arg, 1);
        EXPECT_EQ(breaks[1].arg, 0);
        // The break and the idle time after it: never shorter than asked; a
        // busy machine may stretch them.
        const double low = (breaks[1].tNs - breaks[0].tNs) / 1e6;
        const double idle = (writes[0].tNs - breaks[1].tNs) / 1e6;
        EXPECT_GE(low, c.expect - 0.1) << c.offset;
        EXPECT_LE(low, c.expect + kBusySlackMs) << c.offset;
        EXPECT_GE(idle, c.expect - 0.1) << c.offset;
        EXPECT_LE(idle, c.expect + kBusySlackMs) << c.offset;
        EXPECT_TRUE(CallsOf("baud").empty());
    }
}

TEST_F(LinkFake, TiniIsBoundedAndTheBreakEndsAtClose) {
    // The setting as the link reads it: out-of-range and overflowing texts
    // give a pause within 1 to 1000 ms.
    struct Case {
        const char* text;
        int32_t tini;
    } cases[] = {{"24", 24}, {"0", 1}, {"-7", 1}, {"1000", 1000}, {"3000", 1000}, {"2147483647", 1000}};
    for (const auto& c : cases) {
        auto opt = karvel::Options().Get();
        opt.tiniText = c.text;
        karvel::Options().Set(opt);
        COMPort.SendRequest(0x10, 0, 1);
        EXPECT_EQ(COMPort.RequestTini, c.tini) << c.text;
    }
    karvel::LinkEvents().ResetAll();

    // The longest break, closed in its middle: the port thread lets go of the
    // port at once, and no frame goes out after the close.
    SetOption([](karvel::OptionControls& o) {
        o.method1 = false;
        o.tiniText = "1000";
    });
    Open();
    COMPort.WakeupOffset = 5;
    std::memset(COMPort.RequestData, 0, 25);
    COMPort.RequestData[0] = 0x81;
    COMPort.SendRequest(0x10, 0, 1);
    const int64_t until = plat::NowMs() + 2000;
    while (CallsOf("break").empty() && plat::NowMs() < until) plat::SleepMs(1);
    ASSERT_FALSE(CallsOf("break").empty());
    plat::SleepMs(100);
    const int64_t t0 = plat::NowNs();
    COMPort.CloseCOMPort();
    // Far below the rest of the break and the pause after it (1.9 s).
    EXPECT_LT((plat::NowNs() - t0) / 1000000, 1500);
    EXPECT_EQ(karvel::WriteReadth.load(), nullptr);
    EXPECT_TRUE(COMPort.LinkLost());
    const auto breaks = CallsOf("break");
    ASSERT_EQ(breaks.size(), 2u);
    EXPECT_EQ(breaks[1].arg, 0);
    EXPECT_TRUE(CallsOf("write").empty());
}

// ---- connection set-up --------------------------------------------------------

namespace {
std::vector<std::string> LogLines(const std::string& bytes) {
    const std::string text = plat::Cp1251ToUtf8(bytes);
    std::vector<std::string> lines;
    std::string cur;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            lines.push_back(cur);
            cur.clear();
            ++i;
        } else {
            cur += text[i];
        }
    }
    if (!cur.empty()) lines.push_back(cur);
    return lines;
}
}  // namespace

TEST_F(LinkFake, StartCommunicationSweepsOffsets) {
    // The unit answers only when the wake-up pause is 49 ms (offset -1).
    adapter_.respond = [&](const std::vector<uint8_t>& w) {
        if (w[3] == 0x81 && COMPort.WakeupOffset == -1)
            return std::vector<Chunk>{{Frame(0x10, {0xC1, 0xEF, 0x8F}), 5}};
        return std::vector<Chunk>{};
    };
    const std::string log = OpenLog();
    Open();
    EXPECT_TRUE(COMPort.StartCommunication(0x10));
    karvel::LogFile().Close();
    EXPECT_EQ(COMPort.Connected, 1);
    EXPECT_EQ(COMPort.WakeupOffset, -1);

    const std::string bytes = ReadFileText(log);
    const auto lines = LogLines(bytes);
    const std::regex wake(R"(WakeUp: \d+\.\d{3} \(\d+\) мс\tИнтервал: (-?\d+))");
    std::vector<std::string> intervals;
    for (const auto& l : lines) {
        std::smatch m;
        if (std::regex_match(l, m, wake)) intervals.push_back(m[1]);
    }
    EXPECT_EQ(intervals, (std::vector<std::string>{"50", "51", "50", "49"}));
    // Fixed lines as bytes: CP1251 with CR LF.
    const std::string tail = plat::Utf8ToCp1251("\r\n\r\nИнициализация завершилась удачно\r\n\r\n");
    ASSERT_GE(bytes.size(), tail.size());
    EXPECT_EQ(bytes.substr(bytes.size() - tail.size()), tail);
    EXPECT_EQ(bytes.find('\n') == std::string::npos || bytes[bytes.find('\n') - 1] == '\r', true);
}

TEST_F(LinkFake, StartCommunicationOutcomes) {
    struct Case {
        const char* name;
        const char* attempts;
        const char* cycle;
        bool echo;
        size_t echoBytes;
        int tries;
        bool failureLine;
    } cases[] = {
        {"all tries fail", "2", "1", true, SIZE_MAX, 2 * (2 * 1 + 2), true},
        {"one attempt, cycle 0", "1", "0", true, SIZE_MAX, 2, true},
        {"no echo on the first try", "3", "1", false, SIZE_MAX, 1, false},
        // An adapter that echoes in part is there: every try of the sweep
        // and of the attempts is made.
        {"a short echo on every try", "2", "0", true, 3, 2 * 2, true},
    };
    adapter_.respond = [&](const std::vector<uint8_t>&) { return std::vector<Chunk>{}; };
    for (const auto& c : cases) {
        auto opt = karvel::Options().Get();
        opt.attemptsText = c.attempts;
        opt.initCycleText = c.cycle;
        karvel::Options().Set(opt);
        adapter_.echo = c.echo;
        adapter_.echoBytes = c.echoBytes;
        const std::string log = OpenLog();
        Open();
        COMPort.AdapterSearch = 1;  // no boxes here
        fake_->ClearCalls();
        EXPECT_FALSE(COMPort.StartCommunication(0x10)) << c.name;
        COMPort.AdapterSearch = 0;
        karvel::LogFile().Close();
        COMPort.CloseCOMPort();
        int frames = 0;
        for (const auto& w : CallsOf("write"))
            if (w.data.size() == 5) ++frames;
        EXPECT_EQ(frames, c.tries) << c.name;
        const std::string bytes = ReadFileText(log);
        const std::string fail = plat::Utf8ToCp1251("\r\nСоединиться с блоком не удалось\r\n\r\n");
        EXPECT_EQ(bytes.find(fail) != std::string::npos, c.failureLine) << c.name;
        EXPECT_EQ(COMPort.Connected, 0);
    }
}

TEST_F(LinkFake, StopRequestEndsStartCommunication) {
    adapter_.respond = [&](const std::vector<uint8_t>&) { return std::vector<Chunk>{}; };
    Open();
    plat::StopToken stop;
    stop.Request();
    const int64_t t0 = plat::NowNs();
    EXPECT_FALSE(COMPort.StartCommunication(0x10, &stop));
    EXPECT_LT((plat::NowNs() - t0) / 1000000, 2000);
}

// ---- release after the P3 pause -------------------------------------------------

TEST_F(LinkFake, EveryExchangeIsReleasedOnlyAfterItsP3Pause) {
    SetOption([](karvel::OptionControls& o) {
        o.p3Pos = 55;
        o.p3Text = "55";
        o.initCycleText = "1";
        o.attemptsText = "1";
    });
    auto& ev = karvel::LinkEvents();
    // What happened before the timed exchanges.
    struct Case {
        const char* name;
        int wakeOffset;                  // the offset the unit answers [81] at
        std::function<void()> before;
    } cases[] = {
        {"connected at the first try", 0, [] { EXPECT_TRUE(COMPort.StartCommunication(0x10)); }},
        // The sweep's tries are not released one by one.
        {"connected by the sweep", -1, [] { EXPECT_TRUE(COMPort.StartCommunication(0x10)); }},
        {"an exchange whose requester did not wait for the idle link", 0,
         [&] {
             COMPort.SendRequest(0x10, 0, 2);
             ASSERT_EQ(ev.EvAnswerReady.Wait(5000), plat::WaitResult::Signaled);
             ev.EvAnswerTaken.Set();
             plat::SleepMs(150);
         }},
    };
    int wakeOffset = 0;
    adapter_.respond = [&](const std::vector<uint8_t>& w) {
        if (w[3] == 0x81 && COMPort.WakeupOffset != wakeOffset) return std::vector<Chunk>{};
        return std::vector<Chunk>{{Frame(0x10, {uint8_t(w[3] + 0x40), 0x01}), 5}};
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        wakeOffset = c.wakeOffset;
        OpenLog();
        Open();
        std::memset(COMPort.RequestData, 0, 25);
        COMPort.RequestData[0] = 0x21;
        COMPort.RequestData[1] = 0x01;
        c.before();
        for (int i = 0; i < 4; ++i) {
            const int64_t t0 = plat::NowNs();
            ASSERT_TRUE(Exchange(0x10, {0x21, 0x01}));
            const double ms = (plat::NowNs() - t0) / 1e6;
            EXPECT_EQ(COMPort.AnswerOk, 1);
            EXPECT_GE(ms, 55.0) << "exchange " << i;
        }
        COMPort.CloseCOMPort();
        karvel::LogFile().Close();
        ev.ResetAll();
    }
}

TEST_F(LinkFake, EndingTheTriesStopsAtTheNextTry) {
    // The longest sweep the dialog allows: without the end it runs for many minutes.
    SetOption([](karvel::OptionControls& o) {
        o.initCycleText = "10";
        o.attemptsText = "100";
    });
    struct Case {
        const char* name;
        int endAtTry;       // the tries end while this one is under way (0: before the first)
        int answerAtTry;    // the unit answers this try (0: never)
        bool connected;
        int tries;
    } cases[] = {
        {"before the first try", 0, 0, false, 0},
        {"a unit that does not answer", 2, 0, false, 2},
        {"a unit that answers the try under way", 2, 2, true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        plat::StopToken endTries;
        if (c.endAtTry == 0) endTries.Request();
        std::atomic<int> tries{0};
        adapter_.respond = [&](const std::vector<uint8_t>& w) {
            if (w[3] != 0x81) return std::vector<Chunk>{};
            const int n = ++tries;
            if (n == c.endAtTry) endTries.Request();
            if (n == c.answerAtTry) return std::vector<Chunk>{{Frame(0x10, {0xC1, 0xEF, 0x8F}), 5}};
            return std::vector<Chunk>{};
        };
        const std::string log = OpenLog();
        Open();
        COMPort.AdapterSearch = 1;  // no boxes here
        const int64_t t0 = plat::NowMs();
        EXPECT_EQ(COMPort.StartCommunication(0x10, nullptr, &endTries), c.connected);
        EXPECT_LT(plat::NowMs() - t0, 3000 * (c.tries + 1));
        COMPort.AdapterSearch = 0;
        EXPECT_EQ(tries.load(), c.tries);
        EXPECT_EQ(COMPort.Connected, c.connected ? 1 : 0);
        // The link is left released: the next request goes out at once.
        if (c.tries > 0) {
            EXPECT_TRUE(Exchange(0x10, {0x21, 0x01}));
        }
        karvel::LogFile().Close();
        COMPort.CloseCOMPort();
        const std::string bytes = ReadFileText(log);
        EXPECT_EQ(bytes.find(plat::Utf8ToCp1251("Соединиться с блоком не удалось")), std::string::npos);
        EXPECT_EQ(bytes.find(plat::Utf8ToCp1251("Инициализация завершилась удачно")) != std::string::npos,
                  c.connected);
        karvel::LinkEvents().ResetAll();
    }
}

// The adapter goes away during the sweep and the port thread is held by its
// box, which nobody answers, when the tries are ended: the try under way gets
// its grace to finish, no more, and the tries end unconnected.
TEST_F(LinkFake, ATryHeldByABoxNobodyAnswersIsGivenUpAfterItsGrace) {
    SetOption([](karvel::OptionControls& o) {
        o.initCycleText = "10";
        o.attemptsText = "100";
    });
    // Shared with the port thread, which may still be leaving the box when
    // the test ends.
    struct Box {
        plat::StopToken endTries;
        plat::Event answer{true};
        std::atomic<int64_t> endedAt{0};
    };
    auto box = std::make_shared<Box>();
    plat::SetMessageHandler([box](const std::string&, const std::string&, plat::MsgIcon, plat::MsgButtons) {
        box->endedAt = plat::NowMs();
        box->endTries.Request();
        box->answer.Wait(3 * karvel::kFinishAfterStopMs);   // the user does not come
        return plat::MsgAnswer::Ok;
    });
    std::atomic<int> tries{0};
    adapter_.respond = [&](const std::vector<uint8_t>& w) {
        // The first try is echoed, then the adapter is gone.
        if (w[3] == 0x81 && ++tries == 1) adapter_.echo = false;
        return std::vector<Chunk>{};
    };
    OpenLog();
    Open();
    EXPECT_FALSE(COMPort.StartCommunication(0x10, nullptr, &box->endTries));
    const int64_t took = plat::NowMs() - box->endedAt;
    box->answer.Set();
    COMPort.CloseCOMPort();
    EXPECT_EQ(tries.load(), 2);
    EXPECT_EQ(COMPort.Connected, 0);
    EXPECT_GE(took, karvel::kFinishAfterStopMs);
    EXPECT_LT(took, 2 * karvel::kFinishAfterStopMs);
}
