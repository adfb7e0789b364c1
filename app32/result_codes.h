// Result codes of the operations and their console texts.
#pragma once

enum ResultCode : int {
    RESULT_SUCCESS = 1,
    RESULT_FAILURE = 0,
    RESULT_CANCELED = 15,
    RESULT_TIMEOUT = -1,
    RESULT_FILE_OPEN = -2,
    RESULT_FILE_WRITE = -3,
    RESULT_FILE_READ = -4,
    RESULT_SEND = -5,
    RESULT_DEVICE_OPEN = -8,
    RESULT_BAD_FILE_SIZE = -9,
    RESULT_EEP_SAVE = -10,
    RESULT_ERASE_WAIT = -11,
    RESULT_ERASE_OK = -12,
    RESULT_FLASH_START = -13
};

// One row of a program's table of result texts.
struct ResultText {
    int code;
    const char *text; // untranslated, translation context "Gui"
};

// A table of the codes that have a text.
struct ResultTextTable {
    const ResultText *rows;
    int count;
};
// The program's own codes with a text, beyond those of all programs (1, 0,
// 15, -1 to -5, -8 to -10).
extern const ResultTextTable program_result_texts;

// The untranslated text of a code, or nullptr for a code without text.
const char *result_text(int code);

// The rule that ends a report.
extern const char RULE[];
