/*
 * Writes the image using the write command picked by use_alt_write.
 */
#include "write_flash_thread.h"

#include "cmd_write_flash.h"
#include "commands.h"

int WriteFlashThread::transfer()
{
    return write_image(capacity, use_alt_write ? cmd_write_flash_alt : cmd_write_flash);
}
