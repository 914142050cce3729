#include "vexlor/ErrorText.h"

#include <cerrno>

namespace vexlor {

std::string FileErrorText(int err, bool writing) {
    switch (err) {
    case ENOSPC:
    case EDQUOT: return "на диске нет места";
    case EFBIG: return "файл больше, чем система разрешает записать";
    case EACCES:
    case EPERM: return writing ? "нет прав на запись" : "нет прав на чтение";
    case EROFS: return "диск только для чтения";
    case ENOENT: return writing ? "папка не найдена" : "файл не найден";
    case ENOTDIR: return "папка не найдена";
    case EISDIR: return "это папка, а не файл";
    case ENXIO: return "это не обычный файл";
    case ELOOP: return "ссылки на файл замкнуты в круг";
    case ENAMETOOLONG: return "слишком длинное имя файла";
    case ENOMEM: return "не хватает памяти";
    case EMFILE:
    case ENFILE: return "открыто слишком много файлов";
    case EIO: return "ошибка ввода-вывода";
    default: return "системная ошибка " + std::to_string(err);
    }
}

}  // namespace vexlor
