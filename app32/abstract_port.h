// The device link interface.
#pragma once

#include <QObject>

// Declared only, because the interface passes packets by pointer and needs no layout.
struct Packet140;

// The command functions reach the device only through these pure virtuals, so any link that
// implements them can carry the protocol.
class AbstractPort : public QObject
{
    Q_OBJECT
public:
    ~AbstractPort() override {}

    virtual bool open() = 0;
    virtual bool close() = 0;
    virtual int wait_ack() = 0;
    virtual bool write_byte(unsigned char b) = 0;
    virtual int receive_packet(unsigned char *packet) = 0;
    virtual int read(unsigned char *buffer, int n) = 0;
    virtual int send_packet(Packet140 *packet) = 0;
    virtual bool get_flag() = 0;

signals:
    void error(int err);
};
