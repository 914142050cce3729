// Actuator state answers (70 xx) and the identification and configuration
// answers of the "Паспорт" tab (5A 80, 61 A1..A3, 61 01).
#include "karvel/engine_decoder/EngineDecoders.h"
#include "platform/text/cp1251.h"
#include "platform/text/numtext.h"

namespace karvel {

ActuatorState DecodeActuatorAnswer(const Payload& p) {
    ActuatorState s;
    // Anything other than a 70 answer returns the state with neither label nor value.
    if (p[0] != 0x70) return s;
    const uint8_t lid = p[1], ctl = p[2];
    // Switched actuators.
    if (lid >= 0x01 && lid <= 0x10 && (ctl == 0x01 || ctl == 0x06)) {
        // Other bytes in p[3] leave no label, since the switched check sets nothing for them.
        if (p[3] == 0xFF || p[3] == 0x01) {
            s.HasLabel = true;
            s.Label = "Включено";
        } else if (p[3] == 0x00) {
            s.HasLabel = true;
            s.Label = "Выключено";
        }
    }
    // Value actuators: the first matching row.
    auto value = [&](uint8_t raw, std::string label) {
        s.HasLabel = true;
        s.Label = std::move(label);
        s.HasValue = true;
        s.Value = raw;
    };
    switch (lid) {
    case 0x41:
        if (ctl == 0x07 || ctl == 0x01) value(p[3], plat::IntToStr(p[3]) + " шагов");
        break;
    case 0x42:
        // Control 07 takes the raw byte from p[6], control 01 from p[3]; raw 85 is shown as "850
        // об/мин".
        if (ctl == 0x07) value(p[6], plat::IntToStr(int(p[6]) * 10) + " об/мин");
        else if (ctl == 0x01) value(p[3], plat::IntToStr(int(p[3]) * 10) + " об/мин");
        break;
    case 0x43:
    case 0xC0:
        // Integer arithmetic: raw 128 gives 50 and raw 255 gives 99, so 100 is never shown.
        if (ctl == 0x07 || ctl == 0x01) value(p[3], plat::IntToStr(int(p[3]) * 100 / 256) + " %");
        break;
    case 0x61:
    case 0x63:
        if (ctl == 0x08 || ctl == 0x01)
            value(p[3], plat::FormatFixed((static_cast<long double>(p[3]) - 128) / 256, 4, 3));
        break;
    default: break;
    }
    return s;
}

// Stops at the first zero byte, so a zero-padded field yields only its text, which is converted
// with DeviceTextToUtf8.
std::string DeviceField(const Payload& p, int from, int size) {
    std::string bytes;
    for (int i = 0; i < size; ++i) {
        const uint8_t b = p[from + i];
        if (b == 0) break;
        bytes += char(b);
    }
    return plat::DeviceTextToUtf8(bytes);
}

std::vector<GridCell> DecodeEcuIdentification(const Payload& p, int ecuType) {
    // Field lengths of the eight fields, which follow each other from data[2].
    static const int kGroupOne[8] = {19, 16, 10, 10, 15, 7, 10, 8};
    static const int kOthers[8] = {17, 16, 10, 10, 15, 7, 10, 8};
    // Only the first field differs (19 against 17 bytes), so every later field starts 2 bytes
    // further on for group-one types; the fields take 95 or 93 bytes from data[2].
    const int* len = IsGroupOneType(ecuType) ? kGroupOne : kOthers;
    std::vector<GridCell> cells;
    int at = 2;
    for (int row = 0; row < 8; ++row) {
        // Rows 0 to 7, one cell per field, as many as EcuPassportTitles holds.
        cells.push_back({row, DeviceField(p, at, len[row])});
        at += len[row];
    }
    return cells;
}

std::vector<GridCell> DecodeVehicleData(const Payload& p) {
    // A1 and A2 fill rows 0 and 1 from seven bytes and A3 fills row 2 from ten, matching the three
    // CarPassportTitles.
    if (p[0] != 0x61) return {};
    switch (p[1]) {
    case 0xA1: return {{0, DeviceField(p, 2, 7)}};
    case 0xA2: return {{1, DeviceField(p, 2, 7)}};
    case 0xA3: return {{2, DeviceField(p, 2, 10)}};
    default: return {};
    }
}

std::vector<GridCell> DecodeEquipmentBits(const Payload& p, int ecuType) {
    std::vector<GridCell> cells;
    auto yesNo = [](bool b) { return std::string(b ? "да" : "нет"); };
    // Bits 0..5 of byte 2 give rows 0..5 and the same bits of byte 3 give rows 6..11.
    for (int b = 0; b < 6; ++b) cells.push_back({b, yesNo(p.Bit(2, b))});
    for (int b = 0; b < 6; ++b) cells.push_back({6 + b, yesNo(p.Bit(3, b))});
    // These types add rows 12..14 from bits 6 and 7 of byte 2 and bit 6 of byte 3, for 15 cells
    // against the 15 EquipmentTitles; other types give 12.
    if (IsGroupOneE2Type(ecuType)) {
        cells.push_back({12, yesNo(p.Bit(2, 6))});
        cells.push_back({13, yesNo(p.Bit(2, 7))});
        cells.push_back({14, yesNo(p.Bit(3, 6))});
    }
    return cells;
}

const std::vector<const char*>& EcuPassportTitles() {
    // Function-local statics are built once on the first call, and each title begins with a space.
    static const std::vector<const char*> v = {
        " Модель автомобиля",
        " Заводской номер блока управления",
        " Код ЭБУ по обозначению поставщика",
        " Код программного обеспечения",
        " Наименование системы или двигателя",
        " Код для запасных частей",
        " Дата подготовки прошивки ПЗУ",
        " Идентификатор ПЗУ блока управления",
    };
    return v;
}

const std::vector<const char*>& CarPassportTitles() {
    static const std::vector<const char*> v = {
        " Серийный номер кузова",
        " Серийный номер двигателя",
        " Дата изготовления автомобиля",
    };
    return v;
}

const std::vector<const char*>& EquipmentTitles() {
    static const std::vector<const char*> v = {
        " Наличие датчика кислорода",
        " Наличие адсорбера",
        " Наличие клапана рециркуляции",
        " Наличие датчика детонации",
        " Наличие датчика температуры воздуха",
        " Наличие датчика фаз (датчика положения РВ)",
        " Наличие потенциометра корректировки СО",
        " Разрешение адаптации нуля дросселя",
        " Разрешение асинхронной подачи топлива при пуске",
        " Разрешение постоянного хранения ошибок",
        " Комплектация датчиком скорости автомобиля",
        " Разрешение одновременного впрыска",
        " Запрещение отсечки топлива",
        " Разрешение адаптации установки ХХ",
        " Разрешение асинхронного впрыска при ускорении",
    };
    return v;
}

}  // namespace karvel
