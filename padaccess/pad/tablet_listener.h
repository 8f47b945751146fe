#pragma once
// The callbacks through which a pad's events reach their users.

namespace harvox::padaccess {

class KVTabletListener {
public:
    virtual ~KVTabletListener() = default;
    virtual void startBlock() = 0;
    virtual void stopBlock() = 0;
    virtual void ink(int x, int y, int pressure) = 0;
    virtual void button(int id, int value) = 0;
    virtual void virtualEvent(int id, int value) = 0;
    virtual void status(int kind, int detail) = 0;
};

// With the pad's time stamp in milliseconds (negative: none).
class KVTabletListener2 : public KVTabletListener {
public:
    using KVTabletListener::ink;
    virtual void ink(int x, int y, int pressure, int time) = 0;
};

}  // namespace harvox::padaccess
