#pragma once
// The serial carrier: one COM port with its line settings (baud rate, data
// bits, handshake, parity, stop bits), bytes written through a double output
// buffer that can be held back and released at once, and the bytes that
// arrive delivered on the port thread. A serial protocol object derives from
// CSerial and overrides the callbacks; it calls close() in its destructor,
// so that no callback runs while its own members go.
//
// For a setting, -1 (0xFF for the letters) keeps the port's current value.
#include <cstdint>
#include <string>

class SerWinThread;

class CSerial {
public:
    // Event types of sendEvent.
    enum { RECEIVE_CHAR_EVENT = 1, TRANSMIT_CHAR_EVENT = 2, PORT_ERROR_EVENT = 128 };
    // Trace flags: bit 0 received data, bit 1 transmitted data and write
    // progress, bit 2 port errors.
    enum { TRACE_RECEIVED = 1, TRACE_TRANSMITTED = 2, TRACE_ERRORS = 4, TRACE_TIMES = 8 };

    // handshake 'n', 'h' (RTS) or 'x' (XON/XOFF); parity 'n', 'o', 'e', 'm';
    // stop bits times ten: 10, 15 or 20.
    CSerial(int baudRate, int dataBits, char handshake, char parity, int stopBitsTimesTen);
    virtual ~CSerial();
    CSerial(const CSerial&) = delete;
    CSerial& operator=(const CSerial&) = delete;

    // Bytes read from the port.
    virtual void received(const uint8_t* data, unsigned length);
    // Bytes whose write completed.
    virtual void transmitted(const uint8_t* data, unsigned length);
    // A line error was reported, or the line hung up.
    virtual void portError();
    // The line hung up (the other end closed): raised once, after the port
    // error; nothing is read or written on the port any more.
    virtual void lineHungUp();
    // The port opened again after the line hung up: a pad may be back.
    virtual void lineBack();
    // Never raised by the port thread; they keep the carriers' callbacks alike.
    virtual void acquisitionStarted() = 0;
    virtual void acquisitionStopped() = 0;

    // Opens "COM" index + 1; false when the port did not open.
    bool open(int index);
    void close();
    // Queues the bytes: the length, 0 while writes are held (or without a
    // port), -1 when the buffer cannot grow.
    int transmit(const uint8_t* data, unsigned length);
    void sendEvent(int type, const uint8_t* data, unsigned length);
    // "\\.\COM<n>": 0, or -1 without an open port.
    int getPortName(std::string& name);
    bool isTransmitting();
    // Waits until the port wrote every byte handed to it (true), at most
    // timeoutMs (below 0: without limit); false when bytes are left.
    bool waitUntilSent(int timeoutMs);
    // One wake request: held bytes go out.
    void wakeup();
    void holdWakeup();
    void releaseWakeup();
    void beginAcquisition() {}
    void endAcquisition() {}
    void setTraceFlags(int flags) { mTraceFlags = flags; }
    int getTraceFlags() const { return mTraceFlags; }

    int setBaudrate(int baudRate);
    int setDatabits(int dataBits);
    char setHandshake(char handshake);
    char setParity(char parity);
    int setStopbits(int stopBitsTimesTen);
    int getBaudrate();
    int getDatabits();
    char getHandshake();
    char getParity();
    int getStopbits();

private:
    int mBaudRate;
    int mDataBits;
    char mHandshake;
    char mParity;
    int mStopBits;
    SerWinThread* mThread = nullptr;
    int mTraceFlags = 0;
};
