/*
 * Turns a system error number from a failed file read or write into a short reason, in Russian or,
 * when english is set, in English. Each case picks one of a pair of texts through say. writing
 * only matters for EFBIG, EACCES, EPERM and ENOENT, where a read and a write are told in different
 * words. Any number not listed falls to the default, which appends the number itself.
 */
#include "platform/text/fileerror.h"

#include <cerrno>

namespace plat {

std::string FileErrorText(int err, bool writing, bool english) {
    const auto say = [english](const char* ru, const char* en) { return std::string(english ? en : ru); };
    switch (err) {
    case ENOSPC:
    case EDQUOT: return say("на диске нет места", "no space left on the disk");
    case EFBIG:
        return writing ? say("файл больше, чем система разрешает записать",
                             "the file is larger than the system allows to write")
                       : say("файл слишком велик", "the file is too large");
    case EACCES:
    case EPERM:
        return writing ? say("нет прав на запись", "no permission to write")
                       : say("нет прав на чтение", "no permission to read");
    case EROFS: return say("диск только для чтения", "the disk is read-only");
    // On a write a missing name is told as a missing folder, as ENOTDIR is; on a read, as a
    // missing file.
    case ENOENT:
        return writing ? say("папка не найдена", "the folder is not found")
                       : say("файл не найден", "the file is not found");
    case ENOTDIR: return say("папка не найдена", "the folder is not found");
    case EISDIR: return say("это папка, а не файл", "it is a folder, not a file");
    case ENXIO: return say("это не обычный файл", "it is not a regular file");
    case ELOOP: return say("ссылки на файл замкнуты в круг", "the links to the file form a loop");
    case ENAMETOOLONG: return say("слишком длинное имя файла", "the file name is too long");
    case ENOMEM: return say("не хватает памяти", "not enough memory");
    case EMFILE:
    case ENFILE: return say("открыто слишком много файлов", "too many files are open");
    case EIO: return say("ошибка ввода-вывода", "input-output error");
    case ETIMEDOUT: return say("устройство не принимает данные", "the device does not take the data");
    // For example, err 4242 with english set gives "system error 4242".
    default: return say("системная ошибка ", "system error ") + std::to_string(err);
    }
}

}  // namespace plat
