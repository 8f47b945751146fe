#pragma once
// The logging interface of the components that report messages: every
// component that reports a message holds a Logger pointer and never owns it.

class Logger {
public:
    virtual ~Logger() = default;
    // One message without a line end.
    virtual void log(const char* text) = 0;
    // A warning: a condition a person should hear of, not a failure. Logged
    // as any message unless the logger tells warnings apart.
    virtual void warn(const char* text) { log(text); }
};
