// Qt's own texts (file, print, colour and input dialogs, the standard buttons
// of message boxes, context menus of edit fields) in the program's language.
#pragma once

namespace plat {

enum class UiLanguage { Russian, English };

// Installs Qt's translations of the language on the running application, in
// place of those installed before; dialogs made from then on speak it. Call
// once the QApplication exists. False when Qt's translation files for the
// language are missing: a line on standard error says so and Qt's texts stay
// English.
bool InstallQtTranslations(UiLanguage language);

}  // namespace plat
