/*
 * Decodes immobilizer answers into an ImmoChange that APS61AnswerCheck receives through
 * DecodeAPS61. Any answer starting 0x61 gets identification texts from a row table. An answer
 * starting 0x61 0x23 also gets a status list built from six blocks, STAT0 to STAT5, each reading
 * one status byte at bytes 2 to 7. Both tables are function-local statics, built on first use and
 * returned by reference, so every call shares the same objects.
 */
#include "karvel/modules/AnswerAPS61.h"

namespace karvel {

namespace {

// The block of one status byte: its label and header on one row, then its lines.
ImmoBlock StatBlock(int byte, const char* label, const char* header, std::vector<ImmoStep> lines) {
    // The heading row built from the label and header is always the block's first step, so the
    // given lines follow it in the order they are listed.
    ImmoBlock b{byte, {Heading(label, header)}};
    // Appends the lines after the heading rather than replacing it. Dropping this call would leave
    // a block that shows only its heading.
    b.Steps.insert(b.Steps.end(), lines.begin(), lines.end());
    return b;
}

// The blocks read status bytes 2 to 7 of a 61 23 answer, one byte per block. In STAT1 the rows use
// masks 0x07 and 0xE0. For a byte 0x43, 0x43 & 0x07 = 3 matches "Неформатированный транспондер",
// and 0x43 & 0xE0 = 0x40 = 2 << 5 matches "В процедуре использован неправильный ключ". A field of
// 0 matches none of the listed rows. The AnyBitText masks 0xC0 and 0x1F cover bits that have no
// text of their own.
const ImmoListLayout& StatusBlocks() {
    // Constructed once, on the first call; later calls return the same layout.
    static const ImmoListLayout k{
        0,
        "Нет ошибок",
        {
            StatBlock(2, "STAT0:", "Ошибки коммуникации иммобилайзера и КСУД",
                      {
                          BitText(0, "Получено подряд два запроса StartSecuritySession"),
                          BitText(1, "Были обнаружены установленные флаги, которых не должно было быть"),
                          BitText(2, "Обнаружена резервная сессия при выполнении процедуры обучения"),
                          BitText(3, "Был получен запрос, отличающийся от StopSecuritySession"),
                          BitText(4, "В запросе StopSecuritySession установлен флаг ошибки"),
                          BitText(5, "КСУД запросил резервную коммуникационную сессию"),
                          AnyBitText(0xC0, "Неизвестная ошибка"),
                      }),
            // Two three-bit values; bits 3 and 4 are not shown.
            StatBlock(3, "STAT1:", "Ошибки чтения транспондера, и выполнения процедуры обучения",
                      {
                          ValueText(0x07, 1, "Ошибка антенны"),
                          ValueText(0x07, 2, "Ошибка верификации записанных данных"),
                          ValueText(0x07, 3, "Неформатированный транспондер"),
                          ValueText(0x07, 4, "Неверный идентификатор транспондера"),
                          ValueText(0x07, 5, "Отсутствие ответа от транспондера"),
                          ValueText(0x07, 6, "Неверный номер страницы чтения"),
                          ValueText(0x07, 7, "Неверный номер страницы записи"),
                          ValueText(0xE0, 1 << 5, "Ошибка протокола обмена с КСУД"),
                          ValueText(0xE0, 2 << 5, "В процедуре использован неправильный ключ"),
                          ValueText(0xE0, 3 << 5, "Истекло дополнит. время ожидания очередного действия"),
                          ValueText(0xE0, 4 << 5, "КСУД не разрешает выполнение процедуры"),
                          ValueText(0xE0, 5 << 5, "Попытка обучения количества ключей, превышающее макс."),
                          ValueText(0xE0, 6 << 5, "Сбой в работе с ключом или в обмене с КСУД"),
                          ValueText(0xE0, 7 << 5, "Попытка обучить один и тот же ключ второй раз"),
                      }),
            StatBlock(4, "STAT2:", "Этап работы с транспондером, после которого произошла ошибка",
                      {
                          BitText(0, "Инициализация базовой станции"),
                          BitText(1, "Запрос идентификатора транспондера"),
                          BitText(2, "Запрос идентификации"),
                          BitText(3, "Команда записи в ключ"),
                          BitText(4, "Передача записываемых данных в ключ"),
                          BitText(5, "Проверка записанных данных"),
                          BitText(6, "Чтение данных из ключа"),
                          BitText(7, "Неизвестная ошибка"),
                      }),
            StatBlock(5, "STAT3:", "Дополнительные данные об ошибке работы с транспондером",
                      {
                          BitText(5, "Ошибка при работе со своим обучающим ключом"),
                          BitText(6, "Ошибка при работе со своим рабочим ключом"),
                          BitText(7, "Ошибка при работе с обучающим или рабочим ключом"),
                          AnyBitText(0x1F, "Неизвестная ошибка"),
                      }),
            StatBlock(6, "STAT4:", "Ошибка в работе с транспондером возникла:",
                      {
                          BitText(0, "при выключении зажигания"),
                          BitText(1, "при включении зажигания"),
                          BitText(2, "при проверке присутствия ключа в замке зажигания"),
                          BitText(3, "при записи пароля ключа в процедуре обучения"),
                          BitText(4, "при записи пароля КСУД в процедуре обучения"),
                          BitText(5, "при записи пароля системы в процедуре обучения"),
                          AnyBitText(0xC0, "Неизвестная ошибка"),
                      }),
            StatBlock(7, "STAT5:", "Ошибки установлены в следующих шагах выполнения процедуры",
                      {
                          BitText(0, "Шаги с 4 по 8"),
                          BitText(1, "Шаг 8"),
                          BitText(2, "Шаг 7 (после включения быстрого мигания индикатора)"),
                          BitText(3, "Шаг 7 (после звуковых сигналов)"),
                          BitText(4, "Шаг 6"),
                          BitText(5, "Шаг 5 (после выключения зажигания)"),
                          BitText(6, "Шаг 5 (после двух звуковых сигналов)"),
                          BitText(7, "Шаг 5 (после трех звуковых сигналов)"),
                      }),
        }};
    // The reference stays valid for the rest of the program because the layout is a static.
    return k;
}

}  // namespace

// The table holds six rows, for local identifiers 0x71 to 0x74, 0x93 and 0x94. Only the four rows
// for 0x71 to 0x74 carry a sixth value. ImmoIdentRows turns them into the table once, on first
// call.
const std::vector<ImmoIdentRow>& APS61IdentRows() {
    // The black keys from the immobilizer, or from the door module.
    static const std::vector<ImmoIdentRow> k = ImmoIdentRows({
        {0x71, 6, ImmoForm::Hex, 2, 4, 10},
        {0x72, 7, ImmoForm::Hex, 2, 4, 11},
        {0x73, 8, ImmoForm::Hex, 2, 4, 12},
        {0x74, 9, ImmoForm::Hex, 2, 4, 13},
        {0x93, 14, ImmoForm::Hex, 2, 4},
        {0x94, 15, ImmoForm::Hex, 2, 4},
    });
    // Callers hold a reference to the static, so they must not expect a fresh copy per call.
    return k;
}

// Works in two stages: identification first, then the status list, and only for 61 23 answers.
ImmoChange DecodeAPS61(const TAnswer& a) {
    // Stays empty for any answer that is not 0x61, so the check changes nothing on screen.
    ImmoChange c;
    if (a[0] != 0x61) return c;   // everything else is logged only
    // Runs for every 0x61 answer, 61 23 included. IdentTexts decides which rows the answer's
    // identifier fills.
    c.Ident = IdentTexts(a, APS61IdentRows());
    // The list is filed under grid number kAPS61StatusBlocks (2), so the status blocks land in
    // that grid.
    if (a[1] == 0x23) c.Lists.emplace_back(kAPS61StatusBlocks, BuildImmoList(a, StatusBlocks()));
    return c;
}

}  // namespace karvel
