#include "about.h"

#include <QtGlobal>

// Aggregate initialisation fills fields by position, so these entries must stay in the order of
// AboutTexts' fields.
const AboutTexts about_texts = {
    QT_TRANSLATE_NOOP("About", "WS/WSC Cartridge quillow"),
    QT_TRANSLATE_NOOP("About", "Wonderswan Corvane for Windows "),
    "Copyright (C) 2013 Pellmoor. All rights reserved.",
    QT_TRANSLATE_NOOP("About", "Web site: <a href=\"https://www.pellmoor.example.org/\">"
                               "www.pellmoor.example.org</a>"),
    false, // the link shows; a click on it does nothing
    QT_TRANSLATE_NOOP("About", "This program and device, called set, enables to:\n"
                               "- make game backups from owned cartridges and play them on PC,\n"
                               "- transfer game saves between cartridge and PC,\n"
                               "- test written by yourself games directly on console \n"
                               "(rewritable cartridge required)."),
    QT_TRANSLATE_NOOP("About", "<b>WARNING!</b>"),
    QT_TRANSLATE_NOOP("About", "Using this set for purposes other than previously listed,\n"
                               "especially for making illegal copies of copyrighted games is \n"
                               "strictly prohibited!"),
};
