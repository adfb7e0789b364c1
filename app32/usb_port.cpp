// Placeholder until this file is written.
#include "usb_port.h"
unsigned char write_key[8];
USBPortWin::USBPortWin() : handle(nullptr), flag(0) {}
bool USBPortWin::open() { return false; }
bool USBPortWin::close() { return true; }
int USBPortWin::wait_ack() { return -1; }
bool USBPortWin::write_byte(unsigned char) { return false; }
int USBPortWin::receive_packet(unsigned char *) { return -1; }
int USBPortWin::read(unsigned char *, int) { return 0; }
int USBPortWin::send_packet(Packet140 *) { return 0; }
bool USBPortWin::get_flag() { return flag; }
uint32_t crc32(int, const unsigned char *) { return 0; }
void build_crc32_table() {}
