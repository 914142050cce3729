/*
 * Swaps the application's Qt translator for Qt's own qtbase catalogue in the chosen language,
 * loaded from Qt's translations folder. One static guarded pointer remembers the translator
 * installed last, so each call first removes and deletes the one before.
 */
#include "platform/ui/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QTranslator>
#include <cstdio>

namespace plat {

bool InstallQtTranslations(UiLanguage language) {
    // Owned by the application; the pointer clears itself when it goes.
    static QPointer<QTranslator> installed;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return false;
    // The old translator is removed before it is deleted, so the application never lists a deleted
    // translator. If the new load then fails, Qt's texts fall back to English rather than keeping
    // the earlier language.
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
    }

    const QString code = language == UiLanguage::Russian ? QStringLiteral("ru") : QStringLiteral("en");
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto* translator = new QTranslator(app);
    if (!translator->load(QStringLiteral("qtbase_") + code, folder)) {
        delete translator;
        std::fprintf(stderr, "Qt's translations \"qtbase_%s\" were not found in %s: Qt's dialogs stay in English.\n",
                     qPrintable(code), qPrintable(folder));
        return false;
    }
    QCoreApplication::installTranslator(translator);
    installed = translator;
    return true;
}

}  // namespace plat
