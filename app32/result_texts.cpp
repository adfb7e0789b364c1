/*
 * Supplies program_result_texts, the erase and flash messages that result_text falls back to after
 * the shared table. Its count follows the array.
 */
#include "result_codes.h"

#include <QtGlobal>

namespace {

// The flash messages of the 3.x programs.
const ResultText rows[] = {
    {RESULT_ERASE_WAIT, QT_TRANSLATE_NOOP("Gui", ">Erase flash, please wait.")},
    {RESULT_ERASE_OK, QT_TRANSLATE_NOOP("Gui", ">Erase flash OK.")},
    {RESULT_FLASH_START, QT_TRANSLATE_NOOP("Gui", ">Start flash ROM, please wait.")},
};

} // namespace

const ResultTextTable program_result_texts = {rows, int(sizeof rows / sizeof rows[0])};
