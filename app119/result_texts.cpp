#include "result_codes.h"

// No texts beyond those of all programs: -6, the code of a missing reply
// packet, and -7, -11 to -13 have none.
const ResultTextTable program_result_texts = {nullptr, 0};
