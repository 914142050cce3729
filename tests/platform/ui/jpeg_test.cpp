/*
 * Tests that JPEG bytes decode into RGB888 images, that failures return a null image with an error
 * message, and that files and the image box behave the same way. MakeJpeg encodes a small
 * two-colour picture in memory with libjpeg, and each test decodes it and samples pixels on both
 * sides. The JpegFile fixture gives each test its own temporary directory, which TearDown removes.
 * LoadJpeg and ImageBox::LoadFile read files written there, including missing and junk files.
 */
#include "platform/ui/jpeg.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include <jpeglib.h>

#include "platform/ui/widgets.h"

namespace fs = std::filesystem;

namespace {

// A 32 x 16 picture made with libjpeg itself: the left half red, the right
// half blue (halves on 16-pixel block borders, so colours do not bleed much).
// Grey pictures are mid grey on the left and white on the right.
std::vector<uint8_t> MakeJpeg(bool gray) {
    constexpr int kW = 32, kH = 16;
    // The error manager is set up before jpeg_create_compress, and both structs must outlive every
    // libjpeg call below.
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    // libjpeg allocates buf and sets size when compression finishes; the bytes are copied out and
    // then released with std::free.
    jpeg_mem_dest(&c, &buf, &size);
    c.image_width = kW;
    c.image_height = kH;
    c.input_components = gray ? 1 : 3;
    c.in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
    // jpeg_set_defaults reads in_color_space, so the colour space must be set first.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 95, TRUE);
    jpeg_start_compress(&c, TRUE);
    // Every scanline is the same, so one row is built once and written kH times: 32 * 3 = 96 bytes
    // for colour, 32 for grey.
    std::vector<unsigned char> row(size_t(kW) * c.input_components);
    for (int x = 0; x < kW; ++x) {
        const bool left = x < kW / 2;
        if (gray) {
            row[size_t(x)] = left ? 128 : 255;
        } else {
            row[size_t(3 * x)] = left ? 255 : 0;
            row[size_t(3 * x + 1)] = 0;
            row[size_t(3 * x + 2)] = left ? 0 : 255;
        }
    }
    // Each jpeg_write_scanlines call advances next_scanline by one, so the loop writes 16 rows.
    while (c.next_scanline < c.image_height) {
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    std::vector<uint8_t> out(buf, buf + size);
    jpeg_destroy_compress(&c);
    std::free(buf);
    return out;
}

void ExpectColour(const QImage& img, int x, int y, int r, int g, int b) {
    const QColor c = img.pixelColor(x, y);
    // Quality 95 is still lossy, so each channel is checked within 24 of its target value.
    EXPECT_NEAR(c.red(), r, 24) << x << "," << y;
    EXPECT_NEAR(c.green(), g, 24) << x << "," << y;
    EXPECT_NEAR(c.blue(), b, 24) << x << "," << y;
}

TEST(Jpeg, DecodesColourToRgb888) {
    const std::vector<uint8_t> data = MakeJpeg(false);
    // Starting with a non-empty error shows that a successful decode clears it.
    std::string error = "stale";
    const QImage img = plat::DecodeJpeg(data.data(), data.size(), &error);
    ASSERT_FALSE(img.isNull()) << error;
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(img.format(), QImage::Format_RGB888);
    EXPECT_EQ(img.size(), QSize(32, 16));
    // Columns 4 and 27 lie well inside the halves, away from the colour border at column 16.
    ExpectColour(img, 4, 8, 255, 0, 0);
    ExpectColour(img, 27, 8, 0, 0, 255);
}

TEST(Jpeg, DecodesGreyToRgb888) {
    const std::vector<uint8_t> data = MakeJpeg(true);
    const QImage img = plat::DecodeJpeg(data.data(), data.size());
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.format(), QImage::Format_RGB888);
    EXPECT_EQ(img.size(), QSize(32, 16));
    // A grey source must come back as three equal channels, not as a one-channel image.
    ExpectColour(img, 0, 0, 128, 128, 128);
    ExpectColour(img, 31, 15, 255, 255, 255);
}

TEST(Jpeg, BrokenDataGivesAnErrorInsteadOfEndingTheProgram) {
    const std::vector<uint8_t> good = MakeJpeg(false);
    std::vector<uint8_t> badMarker = good;
    badMarker[1] = 0x00;   // SOI marker destroyed
    std::vector<uint8_t> cut(good.begin(), good.begin() + 20);   // header only
    std::vector<uint8_t> text = {'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g'};
    for (const std::vector<uint8_t>* data : {&badMarker, &cut, &text}) {
        std::string error;
        const QImage img = plat::DecodeJpeg(data->data(), data->size(), &error);
        EXPECT_TRUE(img.isNull());
        EXPECT_FALSE(error.empty());
    }
    std::string error;
    // A null pointer with zero length must give an error too, not a crash.
    EXPECT_TRUE(plat::DecodeJpeg(nullptr, 0, &error).isNull());
    EXPECT_FALSE(error.empty());
}

class JpegFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "jpeg-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so it needs the string's writable buffer.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = (dir_ / name).string();
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before its path is returned.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    std::streamsize(bytes.size()));
        return path;
    }
    fs::path dir_;
};

TEST_F(JpegFile, LoadJpegReadsTheFileAndNamesItInErrors) {
    const std::string good = Write("good.jpg", MakeJpeg(false));
    std::string error;
    EXPECT_EQ(plat::LoadJpeg(good, &error).size(), QSize(32, 16)) << error;

    const std::string missing = (dir_ / "missing.jpg").string();
    EXPECT_TRUE(plat::LoadJpeg(missing, &error).isNull());
    EXPECT_NE(error.find(missing), std::string::npos) << error;

    const std::string junk = Write("junk.jpg", {1, 2, 3, 4});
    EXPECT_TRUE(plat::LoadJpeg(junk, &error).isNull());
    EXPECT_NE(error.find(junk), std::string::npos) << error;
}

TEST_F(JpegFile, ImageBoxShowsThePictureScaled) {
    plat::ImageBox box;
    EXPECT_TRUE(box.hasScaledContents());
    ASSERT_TRUE(box.LoadFile(Write("p.jpg", MakeJpeg(false))));
    EXPECT_EQ(box.Image().size(), QSize(32, 16));
    EXPECT_EQ(box.pixmap().size(), QSize(32, 16));

    // A failed load must also clear the picture from the previous successful load.
    EXPECT_FALSE(box.LoadFile(Write("bad.jpg", {0xFF, 0xD8, 0xFF})));
    EXPECT_TRUE(box.Image().isNull());
    EXPECT_TRUE(box.pixmap().isNull());
}

}  // namespace
