#include "result_codes.h"

#include <QtGlobal>

namespace {

const ResultText rows[] = {
    {RESULT_SUCCESS, QT_TRANSLATE_NOOP("Gui", ">Success!")},
    {RESULT_FAILURE, QT_TRANSLATE_NOOP("Gui", ">Operation failure.")},
    {RESULT_CANCELED, QT_TRANSLATE_NOOP("Gui", ">Canceled.")},
    {RESULT_TIMEOUT, QT_TRANSLATE_NOOP("Gui", ">Timeout!")},
    {RESULT_FILE_OPEN, QT_TRANSLATE_NOOP("Gui", ">Error opening file.")},
    {RESULT_FILE_WRITE, QT_TRANSLATE_NOOP("Gui", ">File write error.")},
    {RESULT_FILE_READ, QT_TRANSLATE_NOOP("Gui", ">File read error.")},
    {RESULT_SEND, QT_TRANSLATE_NOOP("Gui", ">Error sending data to device.")},
    {RESULT_DEVICE_OPEN, QT_TRANSLATE_NOOP("Gui", ">Error opening device.")},
    {RESULT_BAD_FILE_SIZE, QT_TRANSLATE_NOOP("Gui", ">Bad file size.")},
    {RESULT_EEP_SAVE, QT_TRANSLATE_NOOP("Gui", ">Not support eep save.")},
    {RESULT_ERASE_WAIT, QT_TRANSLATE_NOOP("Gui", ">Erase flash, please wait.")},
    {RESULT_ERASE_OK, QT_TRANSLATE_NOOP("Gui", ">Erase flash OK.")},
    {RESULT_FLASH_START, QT_TRANSLATE_NOOP("Gui", ">Start flash ROM, please wait.")},
};

} // namespace

// The 3.x programs' texts.
const ResultTextTable result_text_table = {rows, int(sizeof rows / sizeof rows[0])};
