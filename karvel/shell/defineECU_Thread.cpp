/*
 * Runs the equipment identification on a worker thread. Execute calls Run, which probes the units
 * in a fixed order through the shared COMPort and sends every form change to the user-interface
 * thread through Ui. A hard stop, Esc or a lost port thread breaks a wait and is thrown as Stopped
 * or LinkLost. Execute catches both, closes the log and restores the form with EndIdentification.
 * Each exchange keeps one order: clear the request, purge, send, WaitAnswer, optionally decode,
 * then Release before the next request goes out.
 */
#include "karvel/shell/defineECU_Thread.h"

#include <QLabel>
#include <QProgressBar>
#include <QRadioButton>
#include <QToolButton>
#include <cstring>
#include <string>

#include "karvel/shell/Comportfunc.h"
#include "karvel/shell/identify_rules.h"
#include "karvel/shell/linkstate.h"
#include "karvel/shell/main.h"
#include "karvel/shell/scanPort.h"
#include "platform/text/logwriter.h"
#include "platform/text/numtext.h"
#include "platform/ui/widgets.h"

namespace karvel {

// Execute holds a SlotRelease on this slot for the thread's whole run.
ThreadSlot<Define_ECU> DefineECUth;

namespace {

// Pause waits this long between units; the thread's stop token can cut the wait short, and that
// turns into Stopped.
constexpr int kPauseMs = 50;

// Maps the rule engine's label ids onto the form's widgets, so identify_rules never touches the
// form; an id outside the switch gives nullptr.
QLabel* LabelOf(TMainForm& m, IdLabel l) {
    switch (l) {
    case IdLabel::Label9: return m.Label9;
    case IdLabel::Label11: return m.Label11;
    case IdLabel::Label12: return m.Label12;
    case IdLabel::Label14: return m.Label14;
    case IdLabel::Label16: return m.Label16;
    case IdLabel::Label17: return m.Label17;
    case IdLabel::Label18: return m.Label18;
    case IdLabel::Label19: return m.Label19;
    case IdLabel::Label20: return m.Label20;
    case IdLabel::Label21: return m.Label21;
    case IdLabel::Label22: return m.Label22;
    case IdLabel::Label29: return m.Label29;
    case IdLabel::Label30: return m.Label30;
    case IdLabel::Label31: return m.Label31;
    case IdLabel::Label32: return m.Label32;
    case IdLabel::Label33: return m.Label33;
    case IdLabel::Label34: return m.Label34;
    }
    return nullptr;
}

// The same mapping for the go-to buttons.
QToolButton* ButtonOf(TMainForm& m, IdButton b) {
    switch (b) {
    case IdButton::SpeedButton7: return m.SpeedButton7;
    case IdButton::SpeedButton8: return m.SpeedButton8;
    case IdButton::SpeedButton9: return m.SpeedButton9;
    case IdButton::SpeedButton10: return m.SpeedButton10;
    case IdButton::SpeedButton11: return m.SpeedButton11;
    case IdButton::SpeedButton12: return m.SpeedButton12;
    case IdButton::SpeedButton13: return m.SpeedButton13;
    }
    return nullptr;
}

void Log(const char* utf8) {
    LogFile().Write(utf8);
}

// A row of the result area that found no unit.
struct Absent {
    // These are pointers to members, so one Absent value can name any unit's widgets; absent
    // applies them to the live form on the UI thread.
    plat::ImageBox* TMainForm::*mark;
    QLabel* TMainForm::*label;
    QToolButton* TMainForm::*button;
    const char* status;
    const char* log;
};

}  // namespace

// A false return from Synchronize means the wait was broken, so the step may not have run.
// Throwing Stopped unwinds straight to Execute. A null MainForm skips f but still counts as run.
template <class F>
void Define_ECU::Ui(F&& f) {
    const bool ran = Synchronize([&] {
        if (MainForm) f(*MainForm);
    });
    if (!ran) throw Stopped{};
}

// The step is relative to the bar's current value, so the position depends on every earlier call;
// Run sets the range to 0..31.
void Define_ECU::Progress(int steps) {
    Ui([steps](TMainForm& m) { m.ProgressBar1->setValue(m.ProgressBar1->value() + steps); });
}

void Define_ECU::Status1(const char* text) {
    Ui([text](TMainForm& m) { m.StatusBar1->SetText(1, QString::fromUtf8(text)); });
}

// The three outcomes of the link wait map one to one onto going on, LinkLost and Stopped.
void Define_ECU::WaitAnswer() {
    // After Esc the exchange in flight has its grace: the port thread may be
    // held by a box that nobody answers.
    switch (WaitAnswerReady(Stop(), &esc_)) {
    case LinkWait::Ready: break;
    case LinkWait::Lost: throw LinkLost{};
    case LinkWait::Stopped: throw Stopped{};
    }
    // After Esc the unit's step goes on only while the unit answers: an
    // exchange without answer ends the identification, so that the requests
    // left are not waited for (or their boxes shown) one by one.
    if (esc_.Requested() && COMPort.AnswerOk != 1) throw Stopped{};
}

// A false return means the wait for an idle link broke. A hard stop, or Esc while the link is not
// reported lost, ends quietly. Anything else means the port thread is gone.
void Define_ECU::Release() {
    if (ReleaseExchange(Stop(), &esc_)) return;
    if (Terminated() || (esc_.Requested() && !COMPort.LinkLost())) throw Stopped{};
    throw LinkLost{};
}

// Terminated is tested first, so a program exit is never reported as a lost adapter.
void Define_ECU::AfterProbe() {
    if (Terminated()) throw Stopped{};
    if (COMPort.LinkLost()) throw LinkLost{};
    if (esc_.Requested() && COMPort.Connected != 1) throw Stopped{};
}

void Define_ECU::Pause() {
    if (!plat::SleepFor(kPauseMs, Stop())) throw Stopped{};
}

// AnswerBuffer[3] is the service-id byte of a frame without a length byte; 0xC1 is the value
// Rules::Dispatch also takes as a connection. This is meaningful only right after DirectProbe.
bool Define_ECU::Positive() const {
    return COMPort.AnswerOk == 1 && COMPort.AnswerBuffer[3] == 0xC1;
}

// The exchange stays held after this call: every caller reads the answer and then calls Release
// itself.
void Define_ECU::DirectProbe(uint8_t target) {
    TCOMPortFunc& c = COMPort;
    // Clearing the 25-byte request area keeps bytes of an earlier, longer request out of this one.
    std::memset(c.RequestData, 0, 25);
    c.RequestData[0] = 0x81;
    c.PurgeQueues();
    c.SendRequest(target, 0, 1);
    WaitAnswer();
}

// The requests passed here are one or two bytes long, well inside the 25-byte request area.
void Define_ECU::SendAndDecode(uint8_t target, std::initializer_list<uint8_t> request) {
    TCOMPortFunc& c = COMPort;
    std::memset(c.RequestData, 0, 25);
    std::memcpy(c.RequestData, request.begin(), request.size());
    c.PurgeQueues();
    c.SendRequest(target, 0, static_cast<int32_t>(request.size()));
    WaitAnswer();
    if (c.AnswerOk != 1) {
        // No answer: nothing to show, but the exchange is released like any
        // other before the next request goes out.
        Release();
        return;
    }
    // The stopwatch covers only the rule decoding and its form updates; the milliseconds go to
    // status-bar section 2.
    c.StartStopwatch();
    Decode(target);
    c.StopStopwatch();
    const QString ms = QString::fromStdString(plat::IntToStr(static_cast<long long>(c.StopwatchMs)));
    Ui([ms](TMainForm& m) { m.StatusBar1->SetText(2, ms); });
    // The decoder has set EvAnswerTaken: wait for the link to be idle.
    Release();
}

// The rules run on this thread. Only Label22's current text is fetched from the form first, and
// only for the airbag unit, because its rules compare against that text.
void Define_ECU::Decode(uint8_t target) {
    TCOMPortFunc& c = COMPort;
    IdentifyState state;
    if (target == 0x2C) Ui([&state](TMainForm& m) { state.label22 = m.Label22->text().toStdString(); });
    const IdentifyResult r =
        DecodeEquipment(target, c.AnswerBuffer, static_cast<size_t>(c.AnswerLength.load()),
                        c.RequestFrame, static_cast<size_t>(c.FrameLength.load()), state);
    if (r.accepted) LogFile().WriteBytes(r.log);
    // Connected is only ever raised here, when the decoded answer was 0xC1.
    if (r.connected) c.Connected = 1;
    if (!r.status1.empty() || !r.labels.empty() || !r.buttons.empty()) {
        // The result's entries are applied in their order, so a later entry for the same label
        // wins. For example, the airbag number in Label34 is replaced by its part number.
        Ui([&r](TMainForm& m) {
            for (const std::string& s : r.status1) m.StatusBar1->SetText(1, QString::fromStdString(s));
            for (const auto& [label, text] : r.labels)
                LabelOf(m, label)->setText(QString::fromStdString(text));
            for (const auto& [button, on] : r.buttons) ButtonOf(m, button)->setEnabled(on);
        });
    }
    // The event is set whether or not the rules accepted the answer; the Release in SendAndDecode
    // follows it.
    LinkEvents().EvAnswerTaken.Set();
}

// The form is restored through RunOnUi rather than Ui, so no Stopped is thrown here; this is the
// last step after a normal return, Stopped or LinkLost.
void Define_ECU::EndIdentification(bool linkLost) {
    if (COMPort.PortOpen()) COMPort.CloseCOMPort();
    const QString status = QString::fromStdString(COMPort.PortStatus());
    const QString link = linkLost ? QString::fromUtf8(kLinkLostText) : QString();
    // Runs also after a hard stop: the UI thread drains its queue while it
    // waits for the workers at exit.
    plat::RunOnUi([status, link] {
        TMainForm* m = MainForm;
        if (!m) return;
        m->StatusBar1->SetText(0, status);
        m->StatusBar1->SetText(1, link);
        m->ProgressBar1->hide();
        m->Label10->hide();
        m->SpeedButton1->show();
        m->SpeedButton6->hide();
        for (QToolButton* b : {m->SpeedButton2, m->SpeedButton3, m->SpeedButton5})
            b->setEnabled(true);
    });
}

void Define_ECU::Execute() {
    SlotRelease<Define_ECU> release(DefineECUth, this);
    bool linkLost = false;
    try {
        Run();
    } catch (const Stopped&) {
    } catch (const LinkLost&) {
        // The adapter went away (the port thread ended): said in the log and
        // in the status bar; the rows found so far stay.
        linkLost = true;
        // The log gets kLinkLostText without its first character; EndIdentification shows the
        // whole text in status section 1.
        Log((std::string(kLinkLostText + 1) + " \n\n").c_str());
    }
    LogFile().Close();
    EndIdentification(linkLost);
}

// The units are probed in a fixed order: engine, immobilizer, body, climate, steering, ABS, then
// airbag. A Pause and an Esc check sit between units. A unit that does not answer gets its absent
// row. An early return leaves the later rows as cleared here.
void Define_ECU::Run() {
    TCOMPortFunc& c = COMPort;

    Ui([](TMainForm& m) {
        m.StatusBar1->SetText(0, {});
        m.StatusBar1->SetText(2, {});
        m.ProgressBar1->setRange(0, 31);
        m.ProgressBar1->setValue(0);
        m.ProgressBar1->show();
        m.Label10->show();
        for (QLabel* l : {m.Label9, m.Label11, m.Label12, m.Label14, m.Label16, m.Label17,
                          m.Label18, m.Label19, m.Label20, m.Label21, m.Label22, m.Label29,
                          m.Label30, m.Label31, m.Label32, m.Label33, m.Label34})
            l->clear();
        for (plat::ImageBox* b : {m.YesIMMO, m.NoIMMO, m.YesEL, m.NoEL, m.YesSAUO, m.NoSAUO,
                                  m.YesEUR, m.NoEUR, m.YesABS, m.NoABS, m.YesPB, m.NoPB})
            b->hide();
        m.SpeedButton1->hide();
        m.SpeedButton6->show();
        for (QToolButton* b : {m.SpeedButton7, m.SpeedButton8, m.SpeedButton9, m.SpeedButton10,
                               m.SpeedButton11, m.SpeedButton12, m.SpeedButton13})
            b->setEnabled(false);
        m.StatusBar1->SetText(0, QStringLiteral("Поиск адаптера"));
        m.ProgressBar1->setValue(m.ProgressBar1->value() + 1);
    });
    // Connected is cleared before the port step, so the engine probe below is skipped only if that
    // step sets it to 1 again.
    c.Connected = 0;

    // A failed Create only shows in status section 1; the identification goes on without a log.
    const bool logOpen =
        LogFile().Create(plat::JoinPath(ProgramFolder(), "LOG\\define.log"));
    Status1(logOpen ? "Файл открыт успешно" : "Ошибка открытия файла");

    // Port.
    if (Options().Get().portText == "AUTO") {
        // An adapter search cut short ends as Stopped; otherwise the PortOpen check below decides
        // whether to go on.
        if (!RunAdapterSearch(&esc_)) throw Stopped{};
    } else {
        c.OpenCOMPort();
        Pause();
    }
    // Without an open port, Run returns normally, and Execute still closes the log and restores
    // the form.
    if (!c.PortOpen()) return;
    const QString portText = QString::fromStdString(c.PortStatus() + c.PortName());
    Ui([&portText](TMainForm& m) {
        m.StatusBar1->SetText(0, portText);
        m.ProgressBar1->setValue(m.ProgressBar1->value() + 1);
    });
    if (Cancelled()) return;

    // Engine controller at 0x10, else 0x11.
    uint8_t target = 0x10;
    // The second address is tried only when the first did not connect; target keeps the address
    // last probed.
    if (c.Connected != 1) {
        c.StartCommunication(0x10, &esc_);
        AfterProbe();
        if (c.Connected != 1) {
            target = 0x11;
            c.StartCommunication(0x11, &esc_);
            AfterProbe();
        }
    }
    Progress();
    if (c.Connected == 1) {
        Log("Блок управления двигателем \n\n");
        // Rules::Identification puts each answer into an engine row label; local id 0x9A also sets
        // Label11 and SpeedButton7's state.
        for (uint8_t lid : {0x90, 0x91, 0x97, 0x9A}) {
            SendAndDecode(target, {0x1A, lid});
            Progress();
        }
        bool gaz = false;
        // The radio button is read on the UI thread; when it is checked, eight more identification
        // records are requested and decoded.
        Ui([&gaz](TMainForm& m) { gaz = m.RadioButton2->isChecked(); });
        if (gaz)
            for (uint8_t lid : {0x80, 0x92, 0x93, 0x94, 0x95, 0x96, 0x98, 0x99})
                SendAndDecode(target, {0x1A, lid});
        // The 0x61 A0 answer fills Label29 from bit 7 of its fifth data byte.
        SendAndDecode(target, {0x21, 0xA0});
        Progress();
        SendAndDecode(target, {0x82});
        Progress();
    } else {
        // The engine row is filled here by hand, and the bar jumps 7 steps at once.
        Progress(7);
        Ui([](TMainForm& m) {
            m.Label11->setText(QStringLiteral("Не удалось соединиться с ЭБУ"));
            m.SpeedButton7->setEnabled(false);
            m.StatusBar1->SetText(1, QStringLiteral(" Не удалось соединиться с ЭБУ"));
        });
        Log("Не удалось соединиться с ЭБУ \n\n");
    }

    // A row without its unit: absent mark, "Отсутствует", go-to disabled.
    auto absent = [this](const Absent& a) {
        // An absent unit advances the bar 3 steps and fills the status bar and the log with its
        // own texts.
        Progress(3);
        Ui([&a](TMainForm& m) {
            (m.*a.mark)->show();
            (m.*a.label)->setText(QStringLiteral("Отсутствует"));
            (m.*a.button)->setEnabled(false);
            m.StatusBar1->SetText(1, QString::fromUtf8(a.status));
        });
        Log(a.log);
    };
    // A hard stop during the pause throws Stopped; Esc makes this return false, so Run returns
    // normally and leaves the later rows blank.
    auto between = [this] {
        Pause();
        return !Cancelled();
    };

    // Immobilizer at 0xC0.
    if (!between()) return;
    DirectProbe(0xC0);
    Progress();
    if (Positive()) {
        Release();
        Ui([](TMainForm& m) { m.YesIMMO->show(); });
        // This exchange bypasses SendAndDecode, so its answer is neither decoded nor logged; only
        // the text compare below reads it.
        std::memset(c.RequestData, 0, 25);
        c.RequestData[0] = 0x1A;
        c.RequestData[1] = 0x80;
        c.PurgeQueues();
        c.SendRequest(0xC0, 0, 2);
        WaitAnswer();
        Progress();
        // The text after its first character: "M62R1" marks the АПС6.1.
        const bool aps61 = std::memcmp(c.AnswerBuffer + 6, "M62R1", 5) == 0;
        // The buffer is compared before Release, while it still holds this exchange's answer.
        Release();
        if (aps61) {
            Log("АПС6.1 \n\n");
            Ui([](TMainForm& m) {
                m.Label17->setText(QStringLiteral("АПС6.1"));
                m.SpeedButton13->setEnabled(true);
            });
        } else {
            Log("АПС6(4) \n\n");
            Ui([](TMainForm& m) {
                m.Label17->setText(QStringLiteral("АПС6(4)"));
                m.SpeedButton13->setEnabled(true);
            });
            SendAndDecode(0xC0, {0x1A, 0x91});
            Progress();
        }
        SendAndDecode(0xC0, {0x82});
        Progress();
    } else {
        // The probe's exchange is released even without a positive answer, as after every
        // DirectProbe.
        Release();
        absent({&TMainForm::NoIMMO, &TMainForm::Label17, &TMainForm::SpeedButton13,
                " АПС не найден", "АПС не найден \n\n"});
    }

    // Body electronics at 0x41, 0xA1, 0xA0: the first that answers at all.
    if (!between()) return;
    // Any answer stops the sweep, even a negative one. For example, if 0x41 is silent and 0xA1
    // answers negatively, body stays 0xA1, Positive is false, and 0xA0 is never tried.
    uint8_t body = 0x41;
    DirectProbe(body);
    for (uint8_t next : {0xA1, 0xA0}) {
        if (c.AnswerOk != 0) break;
        Release();
        body = next;
        DirectProbe(body);
    }
    Progress();
    if (Positive()) {
        Release();
        Ui([](TMainForm& m) { m.YesEL->show(); });
        // A PRIORA body unit also rewrites the immobilizer row: Label17, the YES/NO marks and a
        // disabled SpeedButton13.
        if (body == 0x41) {
            Log("Электропакет ПРИОРА \n\n");
            Ui([](TMainForm& m) {
                m.Label18->setText(QStringLiteral("PRIORA"));
                m.Label17->setText(QStringLiteral("АПС PRIORA"));
                m.SpeedButton13->setEnabled(false);
                m.SpeedButton8->setEnabled(true);
                m.YesIMMO->show();
                m.NoIMMO->hide();
            });
            SendAndDecode(0x41, {0x1A, 0x80});
            Progress();
            SendAndDecode(0x41, {0x82});
            Progress();
        } else if (body == 0xA0) {
            Log("Электропакет Калина НОРМА \n\n");
            Ui([](TMainForm& m) {
                m.Label18->setText(QStringLiteral("Калина НОРМА"));
                m.SpeedButton8->setEnabled(true);
            });
            SendAndDecode(0xA0, {0x1A, 0x80});
            Progress();
            SendAndDecode(0xA0, {0x82});
            Progress();
        } else {
            Log("Электропакет Калина ЛЮКС \n\n");
            Ui([](TMainForm& m) {
                m.Label18->setText(QStringLiteral("Калина ЛЮКС"));
                m.SpeedButton8->setEnabled(true);
            });
            // 0xA1 gets only the 0x82 request; the identification record is then read from 0xC0,
            // and only the two 0xC0 exchanges advance the bar.
            SendAndDecode(0xA1, {0x82});
            SendAndDecode(0xC0, {0x1A, 0x80});
            Progress();
            SendAndDecode(0xC0, {0x82});
            Progress();
        }
    } else {
        Release();
        absent({&TMainForm::NoEL, &TMainForm::Label18, &TMainForm::SpeedButton8,
                " Электропакет не найден", "Электропакет не найден \n\n"});
    }

    // Climate control at 0xB1.
    if (!between()) return;
    // The climate unit is probed with StartCommunication, so its 0xC1 answer sets Connected.
    c.StartCommunication(0xB1, &esc_);
    AfterProbe();
    Progress();
    if (c.Connected == 1) {
        Log("САУО/САУКУ \n\n");
        Ui([](TMainForm& m) { m.YesSAUO->show(); });
        SendAndDecode(0xB1, {0x1A, 0x80});
        Progress();
        SendAndDecode(0xB1, {0x82});
        Progress();
    } else {
        absent({&TMainForm::NoSAUO, &TMainForm::Label19, &TMainForm::SpeedButton9,
                " САУО/САУКУ не найден", "САУО/САУКУ не найден \n\n"});
    }

    // Power steering at 0x04, 0x30, 0x60.
    if (!between()) return;
    uint8_t steering = 0;
    // AfterProbe runs after each address, so Esc or a lost link can end the sweep part way
    // through; the first address that connects wins.
    for (uint8_t a : {0x04, 0x30, 0x60}) {
        c.StartCommunication(a, &esc_);
        AfterProbe();
        if (c.Connected == 1) {
            steering = a;
            break;
        }
    }
    Progress();
    if (steering != 0) {
        Log("ЭМУР \n\n");
        Ui([](TMainForm& m) {
            m.YesEUR->show();
            m.SpeedButton10->setEnabled(true);
        });
        // 0x04 is identified by a 0x21 0x80 read, which Rules::LocalIdentifier decodes; 0x30 and
        // 0x60 are identified by 0x1A 0x80, which Rules::PowerSteering decodes.
        if (steering == 0x04) {
            SendAndDecode(steering, {0x21, 0x80});
            Progress();
        } else {
            SendAndDecode(steering, {0x21, 0x01});
            Progress();
            SendAndDecode(steering, {0x1A, 0x80});
            Progress();
        }
        SendAndDecode(steering, {0x82});
        Progress();
    } else {
        absent({&TMainForm::NoEUR, &TMainForm::Label20, &TMainForm::SpeedButton10,
                " ЭУР не найден", "ЭМУР не найден \n\n"});
    }

    // ABS at 0x22, else 0x1F.
    if (!between()) return;
    uint8_t abs = 0x22;
    c.StartCommunication(abs, &esc_);
    AfterProbe();
    // Only the first ABS probe advances the bar; the 0x1F retry does not.
    Progress();
    if (c.Connected != 1) {
        abs = 0x1F;
        c.StartCommunication(abs, &esc_);
        AfterProbe();
    }
    if (c.Connected == 1) {
        Log("ABS \n\n");
        Ui([](TMainForm& m) { m.YesABS->show(); });
        SendAndDecode(abs, {0x1A, 0x80});
        Progress();
        SendAndDecode(abs, {0x82});
        Progress();
    } else {
        absent({&TMainForm::NoABS, &TMainForm::Label21, &TMainForm::SpeedButton11,
                " ABS не найдена", "ABS не найдена \n\n"});
    }

    // Airbag unit at 0x2C.
    if (!between()) return;
    c.StartCommunication(0x2C, &esc_);
    AfterProbe();
    Progress();
    if (c.Connected == 1) {
        Log("Подушки безопасности \n\n");
        Ui([](TMainForm& m) { m.YesPB->show(); });
        SendAndDecode(0x2C, {0x21, 0x80});
        Progress();
        SendAndDecode(0x2C, {0x82});
        Progress();
        // SpeedButton12 is enabled after both exchanges whatever the rules concluded; the rules
        // may already have enabled it on a part-number match.
        Ui([](TMainForm& m) { m.SpeedButton12->setEnabled(true); });
    } else {
        absent({&TMainForm::NoPB, &TMainForm::Label22, &TMainForm::SpeedButton12,
                " Блок подушек безопасности не найден",
                "Блок подушек безопасности не найден \n\n"});
    }
}

}  // namespace karvel
