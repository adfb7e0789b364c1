#pragma once

#include <QObject>

class AbstractPort;
struct CartDeviceInfo;

// The device query of the 72-byte program; its texts are translated in the
// context "Logic".
class Logic : public QObject
{
    Q_OBJECT
public:
    // Opens port, sends the session and identify commands and fills info
    // from the reply. 1 filled; 0 no reply packet; -5 the identify packet
    // not written whole; -8 the link did not open (it is then left open for
    // the caller to close). Otherwise the link is closed on return.
    static int read_cart_info(AbstractPort *port, CartDeviceInfo *info);
};
