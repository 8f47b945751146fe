/*
 * Keeps the settings of a serial line and owns at most one port thread object, which does the
 * actual input and output. open() creates that object with the stored settings; close(), the
 * destructor or another open() deletes it. In between, calls are forwarded to it, and without it
 * they fall back to the stored settings or a neutral result. Events come in through sendEvent(),
 * which traces them on request and passes them to handlers that do nothing here.
 */
#include "paddriver/transport/serial/cserial.h"

#include <stdio.h>

#include "paddriver/transport/serial/serial_port_thread.h"
#include "utility/lprintf.h"

CSerial::CSerial(int baudRate, int dataBits, char handshake, char parity, int stopBitsTimesTen)
    : mBaudRate(baudRate), mDataBits(dataBits), mHandshake(handshake), mParity(parity), mStopBits(stopBitsTimesTen)
{
}

CSerial::~CSerial()
{
    delete mThread;
}

void CSerial::received(const uint8_t*, unsigned) {}
void CSerial::transmitted(const uint8_t*, unsigned) {}
void CSerial::portError() {}

void CSerial::lineHungUp() {}

void CSerial::lineBack() {}

bool CSerial::open(int index)
{
    // The old port goes before the new one is constructed, so reopening the same index does not
    // compete with itself.
    delete mThread;
    mThread = new SerWinThread(*this, index, mBaudRate, mDataBits, mHandshake, mParity, mStopBits);
    if (mThread->isOpen()) {
        return true;
    }
    // A thread object whose port did not open is not kept: the other methods test only the
    // pointer.
    delete mThread;
    mThread = nullptr;
    return false;
}

void CSerial::close()
{
    delete mThread;
    mThread = nullptr;
}

int CSerial::transmit(const uint8_t* data, unsigned length)
{
    // Traced before the port is checked, so the dump shows what was asked for, even when nothing
    // is open and 0 is returned.
    if ((mTraceFlags & TRACE_TRANSMITTED) != 0) {
        traceHexDump(4, "CSerial::transmit", data, static_cast<int>(length));
    }
    return mThread != nullptr ? mThread->trBuffered(data, length) : 0;
}

void CSerial::sendEvent(int type, const uint8_t* data, unsigned length)
{
    switch (type) {
    case RECEIVE_CHAR_EVENT:
        if ((mTraceFlags & TRACE_RECEIVED) != 0) {
            traceHexDump(4, "CSerial::sendEvent(RECEIVE_CHAR_EVENT)", data, static_cast<int>(length));
        }
        received(data, length);
        break;
    case TRANSMIT_CHAR_EVENT:
        if ((mTraceFlags & TRACE_TRANSMITTED) != 0) {
            traceHexDump(4, "CSerial::sendEvent(TRANSMIT_CHAR_EVENT)", data, static_cast<int>(length));
        }
        transmitted(data, length);
        break;
    case PORT_ERROR_EVENT:
        if ((mTraceFlags & TRACE_ERRORS) != 0) {
            lprintf4("%s() - received PORT_ERROR_EVENT\n", "CSerial::sendEvent");
        }
        portError();
        break;
    default:
        break;
    }
}

int CSerial::getPortName(std::string& name)
{
    if (mThread == nullptr) {
        return -1;
    }
    char text[1024];
    snprintf(text, sizeof text, "\\\\.\\COM%d", mThread->index() + 1);
    name = text;
    return 0;
}

bool CSerial::isTransmitting()
{
    return mThread != nullptr && mThread->isTransmitting();
}

bool CSerial::waitUntilSent(int timeoutMs)
{
    // Without a port nothing is pending, so the wait succeeds at once.
    return mThread == nullptr || mThread->waitUntilSent(timeoutMs);
}

void CSerial::wakeup()
{
    if (mThread != nullptr) {
        mThread->wakeup();
    }
}

// A hold requested while no port is open is not remembered for the next open().
void CSerial::holdWakeup()
{
    if (mThread != nullptr) {
        mThread->holdWakeup();
    }
}

void CSerial::releaseWakeup()
{
    if (mThread != nullptr) {
        mThread->releaseWakeup();
    }
}

int CSerial::setBaudrate(int baudRate)
{
    // Stores what the thread returns, not what was requested, so a later open() starts from that
    // value. With no port the request is stored unchecked.
    mBaudRate = mThread != nullptr ? mThread->setBaudrate(baudRate) : baudRate;
    return mBaudRate;
}

int CSerial::setDatabits(int dataBits)
{
    mDataBits = mThread != nullptr ? mThread->setDatabits(dataBits) : dataBits;
    return mDataBits;
}

char CSerial::setHandshake(char handshake)
{
    mHandshake = mThread != nullptr ? mThread->setHandshake(handshake) : handshake;
    return mHandshake;
}

char CSerial::setParity(char parity)
{
    mParity = mThread != nullptr ? mThread->setParity(parity) : parity;
    return mParity;
}

int CSerial::setStopbits(int stopBitsTimesTen)
{
    mStopBits = mThread != nullptr ? mThread->setStopbits(stopBitsTimesTen) : stopBitsTimesTen;
    return mStopBits;
}

int CSerial::getBaudrate()
{
    return mThread != nullptr ? mThread->getBaudrate() : mBaudRate;
}

int CSerial::getDatabits()
{
    return mThread != nullptr ? mThread->getDatabits() : mDataBits;
}

char CSerial::getHandshake()
{
    return mThread != nullptr ? mThread->getHandshake() : mHandshake;
}

char CSerial::getParity()
{
    return mThread != nullptr ? mThread->getParity() : mParity;
}

int CSerial::getStopbits()
{
    return mThread != nullptr ? mThread->getStopbits() : mStopBits;
}
