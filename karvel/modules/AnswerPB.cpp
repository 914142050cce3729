#include "karvel/modules/AnswerPB.h"

#include <string_view>

#include "karvel/modules/PB.h"
#include "karvel/shell/Comportfunc.h"
#include "platform/text/cp1251.h"
#include "platform/text/numtext.h"

namespace karvel {

namespace {

constexpr PBValueRow Dec(uint8_t lid, int entry, int at) {
    return {lid, int8_t(entry), PBText::Decimal, int8_t(at)};
}
constexpr PBValueRow YesNo(uint8_t lid, int entry, int at, int bit) {
    return {lid, int8_t(entry), PBText::Bit, int8_t(at), 1, uint8_t(bit)};
}
constexpr PBValueRow Hex(uint8_t lid, int entry, int at, int count) {
    return {lid, int8_t(entry), PBText::Hex, int8_t(at), int8_t(count)};
}
constexpr PBValueRow Chars(uint8_t lid, int entry, int at, int count) {
    return {lid, int8_t(entry), PBText::Chars, int8_t(at), int8_t(count)};
}

}  // namespace

const std::vector<PBValueRow>& PBValueRows() {
    static const std::vector<PBValueRow> rows = {
        // 61 8A: status, counters, firing of the squibs, fitted equipment.
        Dec(0x8A, 0, 2),
        Dec(0x8A, 1, 3),
        YesNo(0x8A, 2, 4, 4),
        YesNo(0x8A, 3, 5, 4),   // system locked
        YesNo(0x8A, 4, 6, 4),
        YesNo(0x8A, 5, 7, 4),
        Dec(0x8A, 6, 9),
        YesNo(0x8A, 7, 10, 4),
        YesNo(0x8A, 8, 15, 0),
        YesNo(0x8A, 9, 15, 1),
        YesNo(0x8A, 10, 15, 2),
        YesNo(0x8A, 11, 15, 3),
        YesNo(0x8A, 12, 16, 4),
        YesNo(0x8A, 13, 18, 4),
        YesNo(0x8A, 14, 20, 4),
        Dec(0x8A, 15, 21),
        YesNo(0x8A, 16, 23, 0),   // passenger belt fitted
        YesNo(0x8A, 17, 23, 1),   // driver belt fitted
        YesNo(0x8A, 18, 23, 2),   // driver airbag fitted
        YesNo(0x8A, 19, 23, 3),   // passenger airbag fitted
        YesNo(0x8A, 21, 25, 0),   // passenger airbag switched off
        {0x8A, 22, PBText::Bit, 25, 1, 1, "выключена", "включена"},
        // 61 85: the four firing-circuit resistances.
        {0x85, 23, PBText::Ohms, 2},
        {0x85, 24, PBText::Ohms, 3},
        {0x85, 25, PBText::Ohms, 4},
        {0x85, 26, PBText::Ohms, 5},
        // 61 89: ignition-key configuration.
        {0x89, 28, PBText::Equals, 4, 1, 0x00},
        // 61 80: passport of the unit.
        Hex(0x80, 29, 2, 5),
        Hex(0x80, 30, 7, 1),
        Chars(0x80, 31, 8, 3),
        Hex(0x80, 32, 11, 3),
        Hex(0x80, 33, 14, 2),
        Hex(0x80, 34, 16, 2),
        Dec(0x80, 35, 18),
        Dec(0x80, 36, 19),
        Hex(0x80, 37, 20, 2),
        Dec(0x80, 38, 22),
        Hex(0x80, 39, 23, 1),
        Hex(0x80, 40, 24, 1),
        {0x80, 41, PBText::Equals, 25, 1, 0xFF},
        // 61 C1: date, serial number, checksums, EEPROM version.
        Chars(0xC1, 42, 2, 4),
        Chars(0xC1, 43, 6, 5),
        Hex(0xC1, 44, 11, 4),
        Hex(0xC1, 45, 15, 2),
        Hex(0xC1, 46, 17, 2),
        Chars(0xC1, 47, 19, 2),
        // 61 B0, 61 C0, 61 81: vehicle data.
        {0xB0, 48, PBText::Date, 2},
        {0xC0, 49, PBText::Date, 2},
        Chars(0x81, 50, 2, 19),
    };
    return rows;
}

std::string PBValueText(const PBValueRow& row, const TAnswer& a) {
    const uint8_t b = a[row.At];
    switch (row.Kind) {
    case PBText::Decimal:
        return plat::IntToStr(b);
    case PBText::Bit:
        return (b >> row.Bit) & 1 ? row.Set : row.Clear;
    case PBText::Equals:
        return b == row.Bit ? row.Set : row.Clear;
    case PBText::Hex: {
        uint8_t bytes[32] = {};
        const int n = row.Count < 1 ? 1 : (row.Count > 32 ? 32 : row.Count);
        for (int i = 0; i < n; ++i) bytes[i] = a[row.At + i];
        return TCOMPortFunc::BytesToHex(bytes, unsigned(n - 1));
    }
    case PBText::Chars: {
        std::string bytes;
        for (int i = 0; i < row.Count; ++i) {
            const uint8_t c = a[row.At + i];
            if (c == 0) break;
            bytes += char(c);
        }
        return plat::DeviceTextToUtf8(bytes);
    }
    case PBText::Ohms:
        return plat::FormatFixed(b * 0.0696L, 5, 1);
    case PBText::Date: {
        std::string text;
        for (int i = 0; i < 3; ++i) {
            const uint8_t d = a[row.At + i];
            text += (i ? "." : "") + TCOMPortFunc::BytesToHex(&d, 0);
        }
        return text;
    }
    }
    return {};
}

bool DecodePBRecord(const TAnswer& a, TValueTexts& texts) {
    if (a.Length < 2 || a[0] != 0x61) return false;
    bool known = false;
    for (const PBValueRow& row : PBValueRows()) {
        if (row.Lid != a[1]) continue;
        texts.Set(row.Entry, PBValueText(row, a));
        known = true;
    }
    return known;
}

const FaultTable& PBFaultTable() {
    static const FaultTable table({
        {0x90, 0x01, " B1001", "Неисправность в цепи РБ пассажира",
         {"  - Утечка на плюс контакта 30 РБ пассажира", "  - Утечка на минус контакта 7 РБ пассажира",
          "  - Высокое сопротивление контактов 7-30 РБ пассажира",
          "  - Низкое сопротивление контактов 7-30 РБ пассажира"}},
        {0x90, 0x02, " B1002", "Неисправность в цепи РБ водителя",
         {"  - Утечка на плюс контакта 8 РБ водителя", "  - Утечка на минус контакта 9 РБ водителя",
          "  - Высокое сопротивление контактов 8-9 РБ водителя", "  - Низкое сопротивление контактов 8-9 РБ водител"}},
        {0x90, 0x03, " B1003", "Неисправность в цепи ПБ водителя",
         {"  - Утечка на плюс контакта 2 ПБ водителя", "  - Утечка на минус контакта 1 ПБ водителя",
          "  - Высокое сопротивление контактов 1-2 ПБ водителя", "  - Низкое сопротивление контактов 1-2 ПБ водителя"}},
        {0x90, 0x04, " B1004", "Неисправность в цепи ПБ пассажира",
         {"  - Утечка на плюс контакта 4 ПБ пассажира", "  - Утечка на минус контакта 3 ПБ пассажира",
          "  - Высокое сопротивление контактов 3-4 ПБ пассажира",
          "  - Низкое сопротивление контактов 3-4 ПБ пассажира"}},
        {0x90, 0x40, " B1040", "Неисправность в цепи сигнализатора диагностики",
         {"  - Утечка на плюс сигнализатора диагностики", "  - Утечка на землю сигнализатора диагностики"}},
        {0x90, 0x42, " B1042", "Неверное напряжение питания",
         {"  - Низкое напряжение питания из-за дребезга контактов АКБ",
          "  - Напряжение питания вне рабочего диапазона"}},
        {0x90, 0x44, " B1044", "[внутр.ошибка] Неправильное подключение линий запала"},
        {0x90, 0x81, " B1081", "[внутр.ошибка] Отказ нижнего транзистора РБ пассажира"},
        {0x90, 0x82, " B1082", "[внутр.ошибка] Отказ нижнего транзистора РБ водителя"},
        {0x90, 0x83, " B1083", "[внутр.ошибка] Отказ нижнего транзистора ПБ водителя"},
        {0x90, 0x84, " B1084", "[внутр.ошибка] Отказ нижнего транзистора ПБ пассажира"},
        {0x90, 0x99, " B1099", "[внутр.ошибка] Отказ верхнего транзистора РБ пассажира"},
        {0x90, 0x9A, " B109A", "[внутр.ошибка] Отказ верхнего транзистора РБ водителя"},
        {0x90, 0x9B, " B109B", "[внутр.ошибка] Отказ верхнего транзистора ПБ водителя"},
        {0x90, 0x9C, " B109C", "[внутр.ошибка] Отказ верхнего транзистора ПБ пассажира"},
        {0x90, 0xB1, " B10B1", "[внутр.ошибка] Искажение защищенных данных"},
        {0x90, 0xB2, " B10B2", "[внутр.ошибка] Отказ микропроцессора"},
        {0x90, 0xB3, " B10B3", "[внутр.ошибка] Сбой доступа к памяти"},
        {0x90, 0xB4, " B10B4", "[внутр.ошибка] Память не запрограммирована"},
        {0x90, 0xB5, " B10B5", "[внутр.ошибка] Неверная контрольная сумма памяти"},
        {0x90, 0xB6, " B10B6", "[внутр.ошибка] Отказ памяти"},
        {0x90, 0xB7, " B10B7", "[внутр.ошибка] Нарушение параметров калибровки"},
        {0x90, 0xB8, " B10B8", "[внутр.ошибка] Нарушение параметров калибровки памяти"},
        {0x90, 0xB9, " B10B9", "[внутр.ошибка] Нет компенсации смещения акселерометра"},
        {0x90, 0xBA, " B10BA", "[внутр.ошибка] Внешнее сторожевое устройство"},
        {0x90, 0xBB, " B10BB", "[внутр.ошибка] Внутреннее сторожевое устройство"},
        {0x90, 0xBD, " B10BD", "[внутр.ошибка] Отказ преобразователя переменного тока"},
        {0x90, 0xBE, " B10BE", "[внутр.ошибка] Отказ управления цепей запала"},
        {0x90, 0xC0, " B10C0", "[внутр.ошибка] Длительное время подтверждения неисправности"},
        {0x90, 0xC1, " B10C1", "[внутр.ошибка] Отказ последовательности зарядки"},
        {0x90, 0xC2, " B10C2", "[внутр.ошибка] Отказ акселерометра"},
        {0x90, 0xC4, " B10C4", "[внутр.ошибка] Отказ датчика безопасности"},
        {0x90, 0xC7, " B10C7", "[внутр.ошибка] Искажение данных обнаруженного удара"},
        {0x90, 0xCA, " B10CA", "[внутр.ошибка] Искажение характеристик акселерометра"},
        {0x90, 0xCB, " B10CB", "[внутр.ошибка] Отказ в зарядке накопителя энергии"},
        {0x90, 0xCC, " B10CC", "[внутр.ошибка] Отказ емкости накопителя энергии"},
        {0x90, 0xCE, " B10CE", "[внутр.ошибка] Отключены ПБ водителя и пассажира"},
    });
    return table;
}

std::vector<FaultLine> PBFaultLines(const TAnswer& a) {
    FaultListForm form;
    form.EntrySize = 3;
    return FaultLines(a.Data, a.Length, form, &PBFaultTable());
}

// ---- decoder thread --------------------------------------------------------------------

PBAnswerCheck::PBAnswerCheck(DiagnosisSession& session, TPBForm* window)
    : TAnswerCheck(session), window_(window) {}

void PBAnswerCheck::Decode(const TAnswer& a) {
    TPBForm* w = window_;
    if (DecodePBRecord(a, w->ValueTexts)) {
        Ui([w] { w->ShowAnswer(); });
    } else if (a.Length >= 1 && a[0] == 0x57) {
        const std::vector<FaultLine> lines = PBFaultLines(a);
        Ui([w, lines] { w->ShowFaults(lines); });
    }
}

}  // namespace karvel
