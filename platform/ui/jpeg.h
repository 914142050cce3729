// Baseline JPEG pictures decoded through libjpeg (errors are returned, never exit()).
#pragma once

#include <QImage>
#include <cstdint>
#include <string>

namespace plat {

QImage DecodeJpeg(const uint8_t* data, size_t size, std::string* error = nullptr);
QImage LoadJpeg(const std::string& path, std::string* error = nullptr);

}  // namespace plat
