#include "about.h"

#include <QtGlobal>

// The 3.x programs' about box.
const AboutTexts about_texts = {
    QT_TRANSLATE_NOOP("About", "Varnel Cartridge quillow"),
    QT_TRANSLATE_NOOP("About", "Varnel Cartridge quillow for Windows "),
    "Copyright (C) 2015 Pellmoor. All rights reserved.",
    QT_TRANSLATE_NOOP("About", "Web site: <a href=\"https://www.pellmoor.example.org/\">"
                               "www.pellmoor.example.org</a>"),
    true,
    QT_TRANSLATE_NOOP("About", "This program and device, called set, enables to:\n"
                               "- make game backups from owned cartridges and play them on PC,\n"
                               "- transfer game saves between cartridge and PC,\n"
                               "- test written by yourself games directly on console \n"
                               "  (rewritable cartridge required).\n"),
    nullptr,
    nullptr,
};
