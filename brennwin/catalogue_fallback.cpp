// A small stand-in for the built-in catalogue rows, used only while the full catalogue
// (catalogue_data.cpp) is not part of the build. CMake leaves this file out as soon as
// catalogue_data.cpp exists.
#include "brennwin/catalogue.h"

namespace brenn {

const std::vector<ChipRow>& BuiltInCatalogue()
{
    static const std::vector<ChipRow> rows = {
        ":AMD",
        "Am2716      2716        0",
        "Am27C256    27C256      0 01 10 05",
        "Am27C512    27C512      0 01 91",
        "Am27C010    27C010      0 01 0E",
        "Am29F010    29F010      0 01 20",
        "Am29F040B   29F040B     0 01 A4",
        ":Atmel",
        "AT28C64B    28C64B      0 1F 64",
        "AT29C010A   29C010      0 1F D5",
        "AT49F040    49F040      0 1F 13",
        "AT89C51     AT89C51     0 1E 51 FF",
        "AT24C02     24C02       0",
        "AT24C16     24C16       0",
        "AT93C46     93C46       0",
        "@Atmel",
        ":Microchip",
        "27C64       27C64       0 29 02",
        "24LC256     24C256      0",
        "@PIC",
        ":Russia",
        "573RF2      573RF2      0",
        "537RU10     6116        0",
        ":Winbond",
        "W25Q80      25F40       4 EF 13",
        "W25Q32      25F320      0 EF 15",
    };
    return rows;
}

std::size_t BuiltInCatalogueFirstPart() { return 23; }

}  // namespace brenn
