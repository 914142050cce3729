// Places where the chip selection, chip panel, identification, configuration and dialog
// units plug into the main window. Each unit sets its member once at start-up (a static
// registrar in its own file); an empty member keeps the main window's own behaviour.
#pragma once

#include <functional>

class QWidget;

namespace brenn {

class TForm1;
struct ChosenType;

struct FormHooks {
    // Chip selection dialog: true with the choice when closed with OK.
    std::function<bool(TForm1&, ChosenType&)> ChipDialog;
    // Second half of PicShow (configuration panel, adapter box); the area selector is filled first.
    std::function<void(TForm1&)> PicShow;
    // Programming parameters dialog, buffer operations dialog, identification.
    std::function<void(TForm1&)> ProgParams;
    std::function<void(TForm1&)> BufferOps;
    std::function<void(TForm1&)> ReadId;
    // Configuration words and fuses: write, read, the panel of the "Конфигурация" area.
    std::function<void(TForm1&)> SetConfig;
    std::function<void(TForm1&)> ReadConfig;
    std::function<QWidget*(TForm1&)> ConfigPanel;
    // Read the configuration words of a PIC into ScratchBlock1 (engine's read step).
    std::function<void(TForm1&)> ReadConfigWords;
    // Supported-chip lists.
    std::function<void(TForm1&)> PrintListSh;
    std::function<void(TForm1&)> PrintListAd;
    // After the main window was created (dialogs, adapter list).
    std::function<void(TForm1&)> Created;
};

FormHooks& Hooks();

}  // namespace brenn
