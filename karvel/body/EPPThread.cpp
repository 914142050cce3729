/*
 * Builds the PRIORA unit's requests: actuator tests, the configuration byte and each tab's
 * schedule. Cycle sends the visible tab's reads. ConfigTab also takes the pending configuration
 * write, window-lift and actuator commands and sends them after its status read.
 */
#include "karvel/body/EPPThread.h"

#include "karvel/body/AnswerEPP.h"
#include "karvel/body/EPPrioraForm.h"
#include "platform/ui/msgbox.h"

namespace karvel {

DiagnosisSetup PrioraSetup() {
    return UnitSetup("LOG\\epp.log", kPrioraAddress);
}

const char* const kPrioraActuatorNames[kPrioraActuators] = {
    "Блокировка моторедуктора вод.двери",
    "Блокировка моторедуктора пасс.двери",
    "Моторедуктор багажника",
    "Обогрев зеркал",
    "Указатель поворота, левый",
    "Указатель поворота, правый",
    "Противотуманные фары",
    "Задние противотуманные огни",
    "Плафон",
    "Сирена",
};

// Examples: n 2 on gives [31 01 02 00 04 00 00], and n 3 off puts 00 in that byte. n 7 on gives
// [31 02 02 04], since 1 << 2 is 4. Any light or siren off is [32 02] whatever n is.
std::vector<uint8_t> PrioraActuatorRequest(int n, bool on) {
    // Door locks, boot and mirror heating: one routine with the motor's bits;
    // the lights and the siren: a routine of their own, stopped by 32 02.
    static const uint8_t kMotorOn[] = {0x01, 0x04, 0x10, 0x20};
    static const uint8_t kMotorOff[] = {0x02, 0x08, 0x00, 0x00};
    if (n >= 1 && n <= 4) return {0x31, 0x01, 0x02, 0x00, on ? kMotorOn[n - 1] : kMotorOff[n - 1], 0x00, 0x00};
    if (n >= 5 && n <= kPrioraActuators) {
        if (!on) return {0x32, 0x02};
        return {0x31, 0x02, 0x02, uint8_t(1 << (n - 5))};
    }
    return {};
}

// The six yes/no rows set bits 0 to 5, and row 6 sets bit 6 or bit 7. Any other text, or a row
// count other than kPrioraConfigRows, yields nullopt. Example: да, then нет five times, then люкс
// gives 0x81.
std::optional<uint8_t> PrioraConfigFlags(const std::vector<std::string>& rows) {
    if (int(rows.size()) != kPrioraConfigRows) return std::nullopt;
    uint8_t flags = 0;
    for (int r = 0; r < 6; ++r) {
        if (rows[size_t(r)] == "да") flags |= uint8_t(1 << r);
        else if (rows[size_t(r)] != "нет") return std::nullopt;
    }
    if (rows[6] == "норма") flags |= 0x40;
    else if (rows[6] == "люкс") flags |= 0x80;
    else return std::nullopt;
    return flags;
}

TAnswerCheck* EPPrioraThread::MakeDecoder() {
    return new EPPAnswerCheck(Session(), w_);
}

bool EPPrioraThread::Cycle() {
    auto& commands = w_->Commands;
    if (w_->VisibleTab() == kPrioraParams) Send({0x21, 0x01});
    if (w_->VisibleTab() == kPrioraFaults)
        FaultTabStep({{0x13, 0x80, 0x00}}, {0x14, 0x80, 0x00},
                     [&commands] { return commands.Take(&PrioraCommands::FaultCommand); });
    if (w_->VisibleTab() == kPrioraConfig) ConfigTab();
    if (w_->VisibleTab() == kPrioraPassport) {
        Send({0x1A, 0x80});
        Send({0x1A, 0xE0});
        Send({0x21, 0xA0});
    }
    return true;
}

void EPPrioraThread::ConfigTab() {
    auto& commands = w_->Commands;
    TEPPriora* w = w_;
    Send({0x21, 0x01});
    if (commands.Take(&PrioraCommands::ConfigWriteCommand) == 1) {
        // Only what this diagnosis read from the unit is written back.
        std::optional<uint8_t> flags;
        Ui([w, &flags] { flags = w->ConfigToWrite(); });
        if (flags) {
            // Two writes in order: 00 first, then the flags.
            Send({0x31, 0x04, 0x00, 0x00});
            Send({0x31, 0x04, 0x00, *flags});
        } else {
            plat::MessageBox("ВНИМАНИЕ!", " Конфигурация блока не считана.\nЗапись невозможна.", plat::MsgIcon::Stop,
                             plat::MsgButtons::Ok, Stop());
        }
        // Set whether or not the write went out, so the next status answer reloads the editor.
        w->ConfigReadPending = 1;
    }
    const int lift = commands.Take(&PrioraCommands::WindowLiftCommand);
    // Lift n sets bit n - 1 of the fourth byte: n 4 sends 0x08.
    if (lift >= 1 && lift <= 8) Send({0x31, 0x01, 0x02, uint8_t(1 << (lift - 1)), 0x00, 0x00, 0x00});
    if (commands.Take(&PrioraCommands::WindowLiftRelease) == 1) Send({0x32, 0x01});
    const int on = commands.Take(&PrioraCommands::ActuatorOnCommand);
    const int off = commands.Take(&PrioraCommands::ActuatorOffCommand);
    // On and off can both be pending. When they name the same n, on is sent before off.
    for (int n = 1; n <= kPrioraActuators; ++n) {
        if (on == n) Send(PrioraActuatorRequest(n, true));
        if (off == n) Send(PrioraActuatorRequest(n, false));
    }
}

}  // namespace karvel
