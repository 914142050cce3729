/*
 * Decodes АПС6 answers into an ImmoChange by reading data tables through shared evaluators.
 * DecodeAPS6 dispatches on the service byte: 61 answers go through IdentTexts (and 61 23 through
 * BuildImmoList with the status layout), 58 answers build both fault lists from one payload, and
 * 70 answers pick a state text. ImmoAnswerCheck::Decode runs a decoder and hands a non-empty
 * change to its show callback through Ui. Layouts and tables are function-local statics built once
 * and returned by reference.
 */
#include "karvel/modules/AnswerAPS6.h"

#include <algorithm>

namespace karvel {

// ---- evaluator ---------------------------------------------------------------------------

ImmoList BuildImmoList(const TAnswer& a, const ImmoListLayout& layout) {
    // Row 0 always exists and holds EmptyText in the column EmptyColumn names (0 the code column,
    // else the text column) until a step overwrites that column.
    ImmoList rows(1);
    (layout.EmptyColumn == 0 ? rows[0].Code : rows[0].Text) = layout.EmptyText;
    // r is the next row to write; it runs on across all blocks, so each block's lines follow those
    // of the blocks before it.
    size_t r = 0;
    auto write = [&rows, &r](const ImmoStep& s) {
        if (rows.size() <= r) rows.resize(r + 1);
        // A step with a null code leaves the code column as it is, so row 0 can keep an empty text
        // placed there.
        if (s.Code) rows[r].Code = s.Code;
        rows[r].Text = s.Text;
        ++r;
    };
    for (const ImmoBlock& block : layout.Blocks) {
        const uint8_t byte = a[block.Byte];
        // A zero byte skips its whole block, gaps and headings included.
        if (byte == 0) continue;
        for (const ImmoStep& s : block.Steps) {
            switch (s.What) {
            case ImmoStep::Kind::Gap: ++r; break;
            case ImmoStep::Kind::Always: write(s); break;
            case ImmoStep::Kind::Line:
                // Value < 0 writes when any bit of Mask is set; otherwise the masked byte must
                // equal Value: ValueText(0x07, 2, ...) on byte 0x52 gives 0x52 & 0x07 = 2 and
                // writes.
                if (s.Value < 0 ? (byte & s.Mask) != 0 : (byte & s.Mask) == s.Value) write(s);
                break;
            }
        }
    }
    if (rows.size() < r) rows.resize(r);
    return rows;
}

namespace {

// Two upper-case digits per byte, no separator: bytes 0x0A, 0xF3 give "0AF3".
std::string HexDigits(const TAnswer& a, int from, int count) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string s;
    for (int i = from; i < from + count; ++i) {
        s += kHex[a[i] >> 4];
        s += kHex[a[i] & 0x0F];
    }
    return s;
}

// The key in the ignition lock: a learning key when no bit is set; a set bit
// 1 or bit 2 says otherwise, bit 2 above bit 1.
std::optional<std::string> KeyType(uint8_t b) {
    const std::vector<std::string>& types = KeyTypeTexts();
    std::optional<std::string> text;
    // Later tests override earlier ones, so 0x06 gives the working key; a nonzero byte with
    // neither 0x02 nor 0x04 set, such as 0x01, gives no text.
    if (b == 0) text = types[0];
    if (b & 0x02) text = types[1];
    if (b & 0x04) text = types[2];
    return text;
}

}  // namespace

const std::vector<std::string>& KeyTypeTexts() {
    static const std::vector<std::string> k = {"Обучающий", "Не определен", "Рабочий"};
    return k;
}

std::vector<std::pair<int, std::string>> IdentTexts(const TAnswer& a, const std::vector<ImmoIdentRow>& rows) {
    std::vector<std::pair<int, std::string>> out;
    if (a[0] != 0x61) return out;
    for (const ImmoIdentRow& r : rows) {
        // Several rows may share a Lid, so one answer can fill several cells, in table order.
        if (r.Lid != a[1]) continue;
        const int row = a.Source == 0xA1 && r.RowFromA1 >= 0 ? r.RowFromA1 : r.Row;
        switch (r.Form) {
        case ImmoForm::Hex: out.emplace_back(row, HexDigits(a, r.From, r.Count)); break;
        case ImmoForm::Decimal: out.emplace_back(row, std::to_string(a[r.From])); break;
        case ImmoForm::KeyType:
            if (auto t = KeyType(a[r.From])) out.emplace_back(row, *t);
            break;
        }
    }
    return out;
}

std::vector<ImmoIdentRow> ImmoIdentRows(const std::vector<ImmoIdentRow>& more) {
    // Each entry is Lid, grid row, form, first byte, byte count: 0x54 fills row 1 with the key
    // type of data[2], row 2 with data[3..4] in hex, row 3 with data[5..8].
    std::vector<ImmoIdentRow> rows = {
        {0x53, 0, ImmoForm::Hex, 2, 2},     {0x54, 1, ImmoForm::KeyType, 2, 1}, {0x54, 2, ImmoForm::Hex, 3, 2},
        {0x54, 3, ImmoForm::Hex, 5, 4},     {0x55, 4, ImmoForm::Decimal, 2, 1}, {0x70, 5, ImmoForm::Hex, 2, 4},
    };
    rows.insert(rows.end(), more.begin(), more.end());
    return rows;
}

const ImmoList* ImmoChange::List(int n) const {
    // Returns the first list for grid n, as a pointer into Lists that holds only while this change
    // lives and Lists is unchanged.
    for (const auto& [grid, list] : Lists)
        if (grid == n) return &list;
    return nullptr;
}

void ImmoAnswerCheck::Decode(const TAnswer& a) {
    ImmoChange change = decode_(a);
    // Nothing is handed over when the answer changes nothing or no show callback was given.
    if (change.Empty() || !show_) return;
    // Captured by value, the handed-over call keeps its own copies and does not use this object.
    ShowFn show = show_;
    Ui([show, change] { show(change); });
}

// ---- АПС6 tables ---------------------------------------------------------------------------

namespace {

const char kNoFaults[] = "Нет ошибок";

// The fault bits of the current (d4) and the stored (d3) fault byte.
std::vector<ImmoStep> FaultBits() {
    // Bits 7 down to 0 give codes 6001 to 6010; the same steps serve the current and the stored
    // fault byte.
    return {
        BitLine(7, " 6001", "Иммобилайзер не снят с охраны"),
        BitLine(6, " 6002", "Нет транспондера в замке зажигания"),
        BitLine(5, " 6003", "Контроллер не запросил у иммобилайзера разрешение на запуск"),
        BitLine(4, " 6004", "Контроллер не разрешает запуск для полученного пароля"),
        BitLine(3, " 6005", "Иммобилайзер не смог записать данные во внутреннюю память"),
        BitLine(2, " 6006", "Иммобилайзер определил ошибку хранения черного ключа"),
        BitLine(1, " 6007", "Иммобилайзер определил ошибку хранения красного ключа"),
        BitLine(0, " 6010", "Иммобилайзер определил ошибку информации о состоянии системы"),
    };
}

const ImmoListLayout& CurrentFaults() {
    // data[4] = 0x81 gives rows " 6001" and " 6010"; with data[4] zero row 0 shows the no-faults
    // text as its code.
    static const ImmoListLayout k{0, kNoFaults, {{4, FaultBits()}}};
    return k;
}

const ImmoListLayout& StoredFaults() {
    // Blocks run in order 3, 5, 6, 7. The stage lines compare bits 0 to 2 with values 0 to 7, so
    // exactly one is written whenever data[5] is nonzero: 0x0A writes " 6015", a gap, the heading,
    // then the stage for 0x0A & 0x07 = 2.
    static const ImmoListLayout k{
        0,
        kNoFaults,
        {
            {3, FaultBits()},
            // Transponder identification: its faults, then the stage at which
            // the error came (bits 0 to 2), written whenever the byte is set.
            {5,
             {
                 BitLine(7, " 6011", "В заключительной сессии идентификации контроллер выдал признак ошибки"),
                 BitLine(6, " 6012", "Контроллер не запросил заключительную сессию идентификации"),
                 BitLine(5, " 6013", "Неисправность цепи управления плафоном внутреннего освещения салона"),
                 BitLine(4, " 6014", "Иммобилайзер обнаружил неформатированный транспондер"),
                 BitLine(3, " 6015", "Иммобилайзер обнаружил неисправность цепи антенны"),
                 RowLeftOut(),
                 Heading(nullptr, "Этап идентификации транспондера, где произошла ошибка:"),
                 ValueText(0x07, 0, "- чтение идентификатора"),
                 ValueText(0x07, 1, "- процедура идентификации"),
                 ValueText(0x07, 2, "- чтение первого байта пароля"),
                 ValueText(0x07, 3, "- чтение второго байта пароля"),
                 ValueText(0x07, 4, "- запись первого байта пароля"),
                 ValueText(0x07, 5, "- запись второго байта пароля"),
                 ValueText(0x07, 6, "- проверка записи первого байта пароля"),
                 ValueText(0x07, 7, "- проверка записи второго байта пароля"),
             }},
            // The learning procedure.
            {6,
             {
                 RowLeftOut(),
                 Heading(nullptr, "Этап процедуры обучения"),
                 BitText(7, "Процедура обучения начата"),
                 BitText(6, "Началась процедура записи кода иммобилайзера в красный ключ"),
                 BitText(5, "Началась процедура записи кода иммобилайзера в первый черный ключ"),
                 BitText(4, "Началась процедура записи кода иммобилайзера во второй черный ключ"),
                 BitText(3, "Пароль берется не из памяти иммобилайзера, а из красного ключа"),
                 BitText(2, "Идет запись кода иммобилайзера в ключ"),
                 BitText(1, "В первый ключ код иммобилайзера уже записан"),
                 BitText(0, "В качестве пароля системы используется старый пароль"),
             }},
            {7,
             {
                 BitText(1, "Началась запись пароля системы в красный ключ"),
                 BitText(0, "Иммобилайзер ждет сеанса обучения с контроллером"),
             }},
        }};
    return k;
}

const ImmoListLayout& StatusFlags() {
    // EmptyColumn 1 puts the no-data text in the text column, which the first written line
    // replaces; bit 7 of data[2] has no line, and 0x05 gives two rows.
    static const ImmoListLayout k{1,
                                  " Нет данных",
                                  {{2,
                                    {
                                        BitText(0, " Иммобилайзер имеет в памяти сохраненный код"),
                                        BitText(1, " Контроллер СУД находится в чистом состоянии"),
                                        BitText(2, " Иммобилайзер снят с охраны своим ключом"),
                                        BitText(3, " Иммоб. ждет сеанс обучения в текущей процедуре обучения"),
                                        BitText(4, " Началась запись пароля в красный ключ"),
                                        BitText(5, " Пароль в красном ключе не совпадает с записанным в иммоб."),
                                        BitText(6, " Иммобилайзер обучен двум черным ключам"),
                                    }}}};
    return k;
}

}  // namespace

const std::vector<ImmoIdentRow>& APS6IdentRows() {
    // Lids 0x71, 0x72, 0x93 and 0x94 fill rows 6 to 9, each with four bytes from data[2] in hex.
    static const std::vector<ImmoIdentRow> k = ImmoIdentRows({
        {0x71, 6, ImmoForm::Hex, 2, 4},
        {0x72, 7, ImmoForm::Hex, 2, 4},
        {0x93, 8, ImmoForm::Hex, 2, 4},
        {0x94, 9, ImmoForm::Hex, 2, 4},
    });
    return k;
}

const std::vector<ImmoStateRow>& APS6StateTexts() {
    static const std::vector<ImmoStateRow> k = {
        {0x66, "Включено", "Выключено"}, {0x62, "Есть сигнал", "Нет сигнала"}, {0x65, "Закрыта", "Открыта"},
        {0x64, "Закрыта", "Открыта"},    {0x67, "Включены", "Выключены"},      {0x51, "Включен", "Выключен"},
        {0x50, "Включены", "Выключены"}, {0x54, "Включен", "Выключен"},
    };
    return k;
}

ImmoChange DecodeAPS6(const TAnswer& a) {
    ImmoChange c;
    switch (a[0]) {
    case 0x61:
        c.Ident = IdentTexts(a, APS6IdentRows());
        if (a[1] == 0x23) c.Lists.emplace_back(kAPS6StatusFlags, BuildImmoList(a, StatusFlags()));
        break;
    case 0x58:
        // One 58 answer fills both fault grids: the current list from data[4], the stored one from
        // data[3], data[5], data[6] and data[7].
        c.Lists.emplace_back(kAPS6CurrentFaults, BuildImmoList(a, CurrentFaults()));
        c.Lists.emplace_back(kAPS6StoredFaults, BuildImmoList(a, StoredFaults()));
        break;
    case 0x70:
        for (const ImmoStateRow& s : APS6StateTexts()) {
            if (s.Lid != a[1]) continue;
            // A state byte other than 0 or 1 sets no text; with nothing else changed, Decode then
            // hands nothing over.
            if (a[3] == 1) c.State = s.On;
            if (a[3] == 0) c.State = s.Off;
        }
        break;
    default:
        break;   // actuator commands, clearing, stopCommunication, negative answers: logged only
    }
    return c;
}

}  // namespace karvel
