// Windows code page 1251 <-> UTF-8, with our own table. Byte 0x98 has no
// character in the code page and decodes to U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace plat {

std::string Cp1251ToUtf8(std::string_view bytes);
// Characters without a CP1251 form become '?'; *lossless (when given) tells
// whether every character had one.
std::string Utf8ToCp1251(std::string_view utf8, bool* lossless = nullptr);

// Device text for display: decoded as CP1251, control characters (below 0x20
// and 0x7F) written as \xNN so that nothing raw reaches a window or a log.
std::string DeviceTextToUtf8(std::string_view bytes);

}  // namespace plat
