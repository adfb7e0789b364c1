#include "result_codes.h"

#include <QtGlobal>

const char RULE[] = "<hr><br>";

const char *result_text(int code)
{
    switch (code) {
    case RESULT_SUCCESS:       return QT_TRANSLATE_NOOP("Gui", ">Success!");
    case RESULT_FAILURE:       return QT_TRANSLATE_NOOP("Gui", ">Operation failure.");
    case RESULT_CANCELED:      return QT_TRANSLATE_NOOP("Gui", ">Canceled.");
    case RESULT_TIMEOUT:       return QT_TRANSLATE_NOOP("Gui", ">Timeout!");
    case RESULT_FILE_OPEN:     return QT_TRANSLATE_NOOP("Gui", ">Error opening file.");
    case RESULT_FILE_WRITE:    return QT_TRANSLATE_NOOP("Gui", ">File write error.");
    case RESULT_FILE_READ:     return QT_TRANSLATE_NOOP("Gui", ">File read error.");
    case RESULT_SEND:          return QT_TRANSLATE_NOOP("Gui", ">Error sending data to device.");
    case RESULT_DEVICE_OPEN:   return QT_TRANSLATE_NOOP("Gui", ">Error opening device.");
    case RESULT_BAD_FILE_SIZE: return QT_TRANSLATE_NOOP("Gui", ">Bad file size.");
    case RESULT_EEP_SAVE:      return QT_TRANSLATE_NOOP("Gui", ">Not support eep save.");
    case RESULT_ERASE_WAIT:    return QT_TRANSLATE_NOOP("Gui", ">Erase flash, please wait.");
    case RESULT_ERASE_OK:      return QT_TRANSLATE_NOOP("Gui", ">Erase flash OK.");
    case RESULT_FLASH_START:   return QT_TRANSLATE_NOOP("Gui", ">Start flash ROM, please wait.");
    }
    return nullptr;
}
