// JPEG decoding through libjpeg. libjpeg's own error handler ends the process,
// so ours jumps back to the decoder with the message instead.
#include "platform/ui/jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include <jpeglib.h>

namespace plat {
namespace {

struct ErrorManager {
    jpeg_error_mgr pub;     // first member: libjpeg sees only this part
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void OnError(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Warnings (for instance a file cut short, whose rest is filled grey) are not
// printed; the picture is shown as far as it goes.
void OnMessage(j_common_ptr) {}

// Plain C-style frame: nothing here has a destructor that the jump could skip.
// *out is allocated once the size is known; on failure the message is in msg.
bool DecodeInto(const uint8_t* data, size_t size, QImage* out, char* msg) {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = OnError;
    err.pub.output_message = OnMessage;
    err.message[0] = 0;

    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        std::snprintf(msg, JMSG_LENGTH_MAX, "%s", err.message);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    const bool gray = cinfo.jpeg_color_space == JCS_GRAYSCALE;
    cinfo.out_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_start_decompress(&cinfo);

    const int w = int(cinfo.output_width), h = int(cinfo.output_height);
    *out = QImage(w, h, QImage::Format_RGB888);
    if (out->isNull()) {
        jpeg_destroy_decompress(&cinfo);
        std::snprintf(msg, JMSG_LENGTH_MAX, "picture too large (%d x %d)", w, h);
        return false;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out->scanLine(int(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, &row, 1);
        if (gray) {
            // Spread the w grey bytes at the start of the row to RGB, from the end.
            for (int x = w - 1; x >= 0; --x) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = row[x];
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

}  // namespace

QImage DecodeJpeg(const uint8_t* data, size_t size, std::string* error) {
    if (!data || size == 0) {
        if (error) *error = "no JPEG data";
        return QImage();
    }
    QImage image;
    char msg[JMSG_LENGTH_MAX] = {};
    if (!DecodeInto(data, size, &image, msg)) {
        if (error) *error = std::string("JPEG: ") + msg;
        return QImage();
    }
    if (error) error->clear();
    return image;
}

QImage LoadJpeg(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot open " + path;
        return QImage();
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    if (in.bad()) {
        if (error) *error = "cannot read " + path;
        return QImage();
    }
    std::string why;
    QImage image = DecodeJpeg(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &why);
    if (image.isNull()) {
        if (error) *error = path + ": " + why;
        return QImage();
    }
    if (error) error->clear();
    return image;
}

}  // namespace plat
