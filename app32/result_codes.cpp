/*
 * Maps a result code to its untranslated console text by a linear search. The table shared by all
 * programs is searched first, then program_result_texts, so a code in both gets the shared text. A
 * code found in neither gives nullptr.
 */
#include "result_codes.h"

#include <QtGlobal>

const char RULE[] = "<hr><br>";

namespace {

// The texts are marked for the translation tools in context Gui, but they are stored untranslated.
const ResultText common_rows[] = {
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
};

// The count is derived from the array, so adding a row needs no other change.
const ResultTextTable common_texts = {common_rows, int(sizeof common_rows / sizeof common_rows[0])};

const char *find_text(const ResultTextTable &table, int code)
{
    // Returns the first row with a matching code, so a duplicate code shows only its first text.
    for (int i = 0; i < table.count; ++i)
        if (table.rows[i].code == code)
            return table.rows[i].text;
    return nullptr;
}

} // namespace

const char *result_text(int code)
{
    if (const char *text = find_text(common_texts, code))
        return text;
    return find_text(program_result_texts, code);
}
