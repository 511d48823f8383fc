// What else sees the run's messages on standard error: with --json each one
// also becomes a record on standard output, and a progress line on the
// terminal is cleared before one is written.
#pragma once

#include <string_view>

class MessageObserver {
public:
    // Called before the text goes to standard error.
    virtual void before_message(std::string_view text) = 0;

protected:
    ~MessageObserver() = default;
};

// The run's observer, or none; the run sets it for its duration.
void set_message_observer(MessageObserver* observer);
MessageObserver* message_observer();
