// The device link interface of the 72-byte protocol.
#pragma once

#include <QObject>

// Only declared, because the interface passes packets by pointer and never needs the full type
// here.
struct Packet72;

class AbstractPort : public QObject
{
    Q_OBJECT
public:
    ~AbstractPort() override {}

    virtual bool open() = 0;
    virtual bool close() = 0;
    virtual int wait_ack() = 0;
    virtual bool write_byte(unsigned char b) = 0;
    // packet must hold Packet72::SIZE bytes; packet72_receive counts only 0x55 as a whole packet.
    virtual int receive_packet72(unsigned char *packet) = 0;
    virtual int write_packet72(Packet72 *packet) = 0;
    virtual bool get_flag() = 0;

signals:
    void error(int err);
};
