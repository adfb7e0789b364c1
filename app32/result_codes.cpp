#include "result_codes.h"

const char RULE[] = "<hr><br>";

const char *result_text(int code)
{
    for (int i = 0; i < result_text_table.count; ++i)
        if (result_text_table.rows[i].code == code)
            return result_text_table.rows[i].text;
    return nullptr;
}
